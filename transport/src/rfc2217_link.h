// The terminals' line behind a terminal server that speaks RFC 2217: bytes over one telnet
// connection, the serial settings (the ninth bit above all) set by COM-PORT-OPTION commands
// on the same connection, each acknowledged by the server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_link.h"
#include "deadline.h"
#include "link_defaults.h"
#include "link_trace.h"
#include "telnet_reader.h"

namespace trelkon {

class Rfc2217Link final : public ByteLink, private TelnetReader::Handler {
  public:
    // Bounds of the waits while the link opens. Incoming bytes never extend them, and a stop
    // request (runtime/interrupt.h) ends each at once.
    struct SetupTimes {
        int connect_ms = 5000;
        int negotiation_ms = 2000;  // the option negotiation as a whole
        int ack_ms = 1000;          // each setting's acknowledgement, also after the open
    };
    // After the bytes' wire time, how long the server may still hold them before its serial
    // port has sent them: a parity switch waits this long when no reply proved them sent.
    static constexpr int kDrainMarginMs = 20;
    // A data read always grants at least this long.
    static constexpr int kMinReadMs = 50;
    // Unread line bytes kept at most, far beyond the longest reply and its echo; more are
    // dropped and counted.
    static constexpr size_t kDataLimit = 65536;

    Rfc2217Link() = default;
    ~Rfc2217Link() override;
    Rfc2217Link(const Rfc2217Link&) = delete;
    Rfc2217Link& operator=(const Rfc2217Link&) = delete;

    std::optional<LinkOpenFailure> Open(const LinkTarget& target) override;
    void Close() override;
    bool Ready() const override { return true; }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    size_t ReceiveUpTo(uint8_t* bytes, size_t n) override;
    void SetReadTimeouts(const ReadTimeouts& timeouts) override { timeouts_ = timeouts; }
    bool LinkUp() const override { return link_up_; }
    size_t ReceivedBytes() const override { return received_bytes_; }
    std::string TakeNotice() override;

    // Opens by address and port directly; empty on success, else the reason.
    std::optional<std::string> Connect(const std::string& address, uint16_t port, long baud);
    void SetTrace(LinkTrace trace) { trace_ = trace; }
    LinkTrace* Trace() override { return &trace_; }
    void SetSetupTimes(const SetupTimes& times) { setup_ = times; }

    // Line bytes that came before the line was set up, dropped (counted from the last open).
    size_t dropped_before_setup() const { return dropped_before_setup_; }
    // Line bytes dropped since the open because kDataLimit were unread.
    size_t dropped_over_limit() const { return dropped_over_limit_; }
    // Line bytes held unread.
    size_t buffered() const { return data_.size() - data_head_; }

  private:
    enum class Side { Unasked, Asked, Yes, No };
    struct OptionState {
        Side us = Side::Unasked;   // we perform it (WILL)
        Side him = Side::Unasked;  // the server performs it (DO)
    };
    struct Ack {
        unsigned count = 0;
        std::vector<uint8_t> value;
    };
    // Whether a stop request ends the wait: only while the link opens, never in an exchange.
    enum class Wait { Setup, Exchange };

    bool Pump(SteadyClock::time_point deadline, Wait wait);
    // One read without waiting; false when nothing came or nothing more can come.
    bool ReadPending();
    void OnData(uint8_t byte) override;
    void OnVerb(uint8_t verb, uint8_t option) override;
    void OnSubnegotiation(const std::vector<uint8_t>& body) override;
    bool WriteRaw(const uint8_t* bytes, size_t n);
    bool SendVerb(uint8_t verb, uint8_t option);
    void Requested(Side& side, bool wanted, uint8_t option, uint8_t agree, uint8_t refuse);
    void Withdrawn(Side& side, uint8_t option, uint8_t acknowledge);
    std::optional<std::string> Negotiate();
    // Sends a COM-PORT-OPTION command and waits for its acknowledgement; empty when the server
    // answered with the value asked for, else what it did (" 关闭了连接。").
    std::optional<std::string> Command(uint8_t command, const std::vector<uint8_t>& value,
                                       Wait wait);
    bool SelectParity(Parity parity);
    void WaitUntilSent();
    // The link is down; `what` (after the server's name) becomes a notice unless it is the
    // one given last.
    void Fail(const std::string& what = {});

    int fd_ = -1;
    std::string server_;  // "RFC 2217 服务器 A.B.C.D:P"
    bool link_up_ = false;
    bool set_up_ = false;  // the settings are acknowledged: line bytes are kept from now on
    bool closed_by_peer_ = false;
    bool stopped_ = false;   // a stop request ended a setup wait
    bool expecting_ = true;  // the last send went out, so a reply may come
    // An answer to an option verb could not be written: the peer does not read, and answering
    // each of its verbs would hold every wait.
    bool answers_stuck_ = false;
    long baud_ = kDefaultBaud;
    ReadTimeouts timeouts_;
    SetupTimes setup_;
    std::optional<Parity> parity_;  // what the server acknowledged last
    // Bytes written with no reply since: when their wire time ends on the server's port.
    bool unconfirmed_ = false;
    SteadyClock::time_point sent_by_{};

    std::array<OptionState, 256> options_{};
    std::array<Ack, 256> acks_{};
    std::vector<uint8_t> data_;  // received line bytes not yet read, at most kDataLimit
    size_t data_head_ = 0;
    size_t received_bytes_ = 0;
    size_t dropped_before_setup_ = 0;
    size_t dropped_over_limit_ = 0;
    std::string last_failure_;
    std::string notice_;

    TelnetReader reader_;

    LinkTrace trace_ = LinkTrace::FromEnvironment();
};

}  // namespace trelkon
