/*
 * Drives one terminal through the frame and link of a LinkSession, which is either shared or owned
 * by this object. Most operations call Begin, which encodes the request into the frame through the
 * protocol table, and then Exchange, which sends it and leaves the reply's code in replyFunction_
 * for the caller to check. GetState sends only an address byte and waits for the state frame. Open
 * keeps the port and baud for Reopen, and applies the IP port stored by SetIPPort.
 */
#include "terminal_protocol.h"

#include "protocol_table.h"
#include "reply_reader.h"

namespace {

constexpr INT kRequestCapacity = 150;

}  // namespace

CTerminalProtocol::CTerminalProtocol(LinkSession& session)
    : session_(session), frame_(session.Frame()), link_(session.Link()) {}

// ownSession_ is declared before session_, so it is built first and session_ can bind to it.
CTerminalProtocol::CTerminalProtocol()
    : ownSession_(std::make_unique<LinkSession>()),
      session_(*ownSession_),
      frame_(session_.Frame()),
      link_(session_.Link()) {}

CTerminalProtocol::~CTerminalProtocol() = default;

int CTerminalProtocol::Open(LONG port, LONG baud) {
    openPort_ = port;
    openBaud_ = baud;
    link_.Call(&IComFrame::put_IPPort, ipPort_);
    // Property settings cannot fail in a way that matters here; OpenComm reports the outcome.
    link_->put_lComPort(port);
    link_->put_lBaud(baud);
    // Each open starts with the general command time-out; Begin or GetState replace it per
    // request.
    link_->put_lReadTotalTimeoutConstant(kCommandTimeout);
    link_->put_lReadTotalTimeoutMultiplier(2);
    link_->put_lReadIntervalTimeout(0);
    link_.Call(&IComFrame::OpenComm);
    // Returns 1 whenever it gets here; a failed OpenComm raises _com_error through Call instead.
    return 1;
}

void CTerminalProtocol::Close() {
    link_.Call(&IComFrame::CloseComm);
}

int CTerminalProtocol::Reopen() {
    Close();
    return Open(openPort_, openBaud_);
}

bool CTerminalProtocol::ConverterLinkDown() {
    VARIANT_BOOL up = 0;
    link_.Call(&IComFrame::GetGv520State, &up);
    // The flag counts as down only when it reads back as 0.
    return up == 0;
}

int CTerminalProtocol::SetIPPort(LONG port) {
    ipPort_ = port;
    return 1;
}

bool CTerminalProtocol::SetLineOptions(const std::string& text) {
    const auto line = link_.As<IComFrameLine>();
    const _bstr_t options(std::string_view{text});
    // Also false when the link has no IComFrameLine interface.
    return line && SUCCEEDED(line->SetLineOptions(options.get()));
}

trelkon::LineFacts CTerminalProtocol::LineFacts() const {
    const auto line = link_.As<IComFrameLine>();
    _bstr_t facts;
    if (!line || FAILED(line->GetLineFacts(facts.Receive())))
        return {};
    return trelkon::ParseLineFacts(facts.utf8());
}

std::string CTerminalProtocol::TakeLineNotices() {
    const auto line = link_.As<IComFrameLine>();
    _bstr_t notices;
    if (!line || FAILED(line->TakeLineNotices(notices.Receive())))
        return {};
    return notices.utf8();
}

bool CTerminalProtocol::Begin(BYTE function, std::span<const FieldValue> values, Timeout timeout) {
    const FunctionSpec* spec = FindFunction(function);
    const auto data = spec ? EncodeRequest(*spec, values) : std::nullopt;
    // An unknown code or values the layouts refuse return here, before the frame or the time-out
    // is touched.
    if (!data)
        return false;
    // Timeout::Kept leaves whatever time-out the previous command set.
    if (timeout == Timeout::OfFunction)
        link_->put_lReadTotalTimeoutConstant(spec->timeoutMs);
    // The frame is reset before the code and the encoded bytes are put into it, one byte at a
    // time.
    frame_.Call(&IFrame::InitFrame, kRequestCapacity);
    frame_->put_unFunction(function);
    for (BYTE b : *data)
        frame_.Call(&IFrame::PutData, _variant_t::Of(VT_UI1, b));
    return true;
}

bool CTerminalProtocol::ReceiveAnswer(const std::function<bool(UINT)>& answers) {
    // A frame that cannot be the answer (a stray one, another exchange's late reply) is
    // dropped; the answer may still follow it within the time-out.
    for (int frame = 0; frame < 2; ++frame) {
        VARIANT_BOOL received = VARIANT_FALSE;
        link_.Call(&IComFrame::ReceiveFrame, frame_.get(), &received);
        // A whole frame is reported as VARIANT_TRUE, which reads as 0xFFFF; anything else means no
        // reply.
        if (static_cast<USHORT>(received) != 0xFFFF)
            return false;
        // Reset first, so a failed read of the code leaves 0 and not the previous frame's code.
        replyFunction_ = 0;
        frame_->get_unFunction(&replyFunction_);
        if (answers(replyFunction_))
            break;
    }
    // After two unfit frames it still returns true, so callers must check replyFunction_
    // themselves, as GetState does.
    return true;
}

bool CTerminalProtocol::Exchange(Send kind) {
    if (kind == Send::ThenReceive) {
        UINT request = 0;
        // The reply lands in the same frame, so the request's code is read before sending.
        frame_->get_unFunction(&request);
        link_.Call(&IComFrame::SendFrame, frame_.get());
        return ReceiveAnswer([request](UINT reply) {
            return ReplyAnswers(static_cast<uint8_t>(request), static_cast<uint8_t>(reply));
        });
    }
    VARIANT_BOOL received = VARIANT_FALSE;
    link_.Call(&IComFrame::SendAndReceive, frame_.get(), &received);
    if (static_cast<USHORT>(received) != 0xFFFF)
        return false;
    replyFunction_ = 0;
    frame_->get_unFunction(&replyFunction_);
    return true;
}

LONG CTerminalProtocol::SelectedAddress() const {
    return session_.SelectedAddress();
}

int CTerminalProtocol::GetState(LONG address, TerminalError* error, LONG timeout) {
    // Raises both start flags, which TakeRecord clears when a record arrives.
    session_.ReadStart() = true;
    session_.RecollectStart() = true;
    // Set directly because no request goes through Begin here.
    link_->put_lReadTotalTimeoutConstant(timeout);

    const LONG polled = address == -1 ? session_.SelectedAddress() : address;
    link_.Call(&IComFrame::SendAddr, static_cast<UINT>(polled));
    // With -1 the selection is left unchanged.
    if (address != -1)
        session_.Select(address);

    // The terminal answers its address byte with its state frame; no request is sent.
    if (!ReceiveAnswer([](UINT reply) { return reply == fn::kState; }) ||
        replyFunction_ != fn::kState)
        return 0;

    ReplyReader reply(frame_);
    BYTE requestCode = 0, errorCode = 0, echoedAddress = 0;
    // Fields come out last first, for example data 05 04 6F gives requestCode 0x6F, errorCode 0x04
    // and echoedAddress 5.
    if (!reply.Byte(requestCode) || !reply.Byte(errorCode) || !reply.Byte(echoedAddress))
        return 0;
    if (error) {
        error->errorCode = errorCode;
        error->requestCode = requestCode;
    }
    // Only the low byte is compared, so polling 261 accepts an echoed 5.
    return echoedAddress == static_cast<BYTE>(polled) ? 1 : 0;
}
