// The link to the terminals' line: a local serial port, a serial converter on the network, or
// a terminal server speaking RFC 2217, chosen when the link opens.
#pragma once

#include <memory>
#include <string>

#include "byte_link.h"
#include "echo_guard.h"
#include "link_defaults.h"
#include "link_factory.h"
#include "link_trace.h"
#include "runtime/dispatchimpl.h"
#include "trelkon/interfaces.h"
#include "trelkon/line_facts.h"
#include "trelkon/line_options.h"
#include "type_library.h"

namespace trelkon {

// The IComFrame operations, with IDispatch served from the type library, and IComFrameLine for
// the hardware between the PC and the bus. IUnknown and ISupportErrorInfo come from the object
// that wraps it.
class ComFrameImpl : public DispatchImpl<IComFrame, &TrelkonTypeLibrary>, public IComFrameLine {
  public:
    // The object's primary interface, for the server template's lookup.
    static constexpr IID iid = IComFrame::iid;

    ComFrameImpl();
    virtual ~ComFrameImpl();
    ComFrameImpl(const ComFrameImpl&) = delete;
    ComFrameImpl& operator=(const ComFrameImpl&) = delete;

    HRESULT SendFrame(IFrame* pFrame) override;
    HRESULT OpenComm() override;
    HRESULT CloseComm() override;
    HRESULT ReceiveFrame(IFrame* pFrame, VARIANT_BOOL* pbResult) override;
    HRESULT SendAddr(UINT unAddr) override;
    HRESULT get_lComPort(LONG* pVal) override;
    HRESULT put_lComPort(LONG newVal) override;
    HRESULT get_lBaud(LONG* pVal) override;
    HRESULT put_lBaud(LONG newVal) override;
    HRESULT get_lReadTotalTimeoutMultiplier(LONG* pVal) override;
    HRESULT put_lReadTotalTimeoutMultiplier(LONG newVal) override;
    HRESULT get_lReadTotalTimeoutConstant(LONG* pVal) override;
    HRESULT put_lReadTotalTimeoutConstant(LONG newVal) override;
    HRESULT SendAndReceive(IFrame* pFrame, VARIANT_BOOL* pbResult) override;
    HRESULT get_lReadIntervalTimeout(LONG* pVal) override;
    HRESULT put_lReadIntervalTimeout(LONG newVal) override;
    HRESULT get_bWaitSendOver(VARIANT_BOOL* pVal) override;
    HRESULT put_bWaitSendOver(VARIANT_BOOL newVal) override;
    HRESULT put_IPPort(LONG lPort) override;
    HRESULT GetGv520State(VARIANT_BOOL* pbResult) override;
    HRESULT GetNodeAddr(LONG* pAddr) override;

    HRESULT SetLineOptions(BSTR options) override;
    HRESULT GetLineFacts(BSTR* facts) override;
    HRESULT TakeLineNotices(BSTR* notices) override;

    bool converter_mode() const { return converter_mode_; }
    const std::string& address_text() const { return address_text_; }

  protected:
    // Installs the message of string-table entry `id` as the thread's error information and
    // returns its code, 0x80040000 + id.
    // `detail`, when given, follows the resource text in the description.
    // `text_instead`, when given, is the whole description.
    static HRESULT ReportLinkError(UINT id, const std::string& detail = {},
                                   const std::string& text_instead = {});
    // For tests: the serial port over another device.
    explicit ComFrameImpl(std::shared_ptr<SerialDevice> device);

  private:
    void ApplyTimeouts();
    // The link the properties name now: the one held when it is of that kind (a serial link
    // remembers an adapter that went away), else a new one.
    ByteLink& LinkNamedNow();
    // The held link reports its device gone.
    bool Gone() const { return link_ && link_->Gone(); }
    // Sends on the open link and takes the echo back; a collision fails the exchange.
    SendResult SendGuarded(Parity parity, const uint8_t* bytes, size_t n);
    // What may still arrive from an exchange that failed, to be read and dropped (and traced
    // as such) before the next send, so that no later request takes it for its own answer.
    enum class Leftover {
        None,
        Tail,  // a damaged or cut frame: what is behind it, until the line is quiet
        Reply  // no reply came: it may still come within kLateReplyWindowMs
    };
    void DropLeftover();
    // The trace the link's own lines go to, so that the open, the held reply and the dropped
    // bytes stand with them; this object's own where the link keeps none.
    LinkTrace& Trace() { return link_ && link_->Trace() ? *link_->Trace() : trace_; }
    // The error for an adapter that went away, or S_OK while it is there.
    HRESULT GoneError();
    void NoteFacts(const LinkTarget& target);

    LONG port_ = 1;
    LONG baud_ = kDefaultBaud;
    ReadTimeouts timeouts_{0, 15, 15};
    VARIANT_BOOL wait_send_over_ = VARIANT_FALSE;
    bool converter_mode_ = false;
    std::string address_text_;
    LONG tcp_port_ = 0;
    std::shared_ptr<SerialDevice> serial_device_ = PosixSerialDevice();
    std::unique_ptr<ByteLink> link_;  // the one opened last; none before the first open
    LinkKind link_kind_ = LinkKind::Serial;
    LineOptions line_options_;
    EchoGuard echo_;
    bool collided_ = false;    // the last send's echo differed: its exchange has failed
    bool sent_frame_ = false;  // the last send was a frame, not an address byte
    Leftover leftover_ = Leftover::None;
    std::string opened_line_;  // the port number (or address) and TCP port opened last
    size_t dropped_ = 0;       // bytes dropped as late since the open
    std::string notices_;
    LineFacts facts_;
    size_t received_at_open_ = 0;  // the link's count of received bytes when it opened
    size_t accepted_ = 0;          // bytes in frames that passed their check since the open
    LinkTrace trace_ = LinkTrace::FromEnvironment();
};

}  // namespace trelkon
