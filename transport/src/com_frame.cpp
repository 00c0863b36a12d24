#include "com_frame.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "converter_link.h"
#include "frame_reader.h"
#include "resources.h"
#include "runtime/activation.h"
#include "runtime/bstr.h"
#include "runtime/safearray.h"
#include "runtime/server.h"
#include "runtime/timer.h"
#include "trelkon/serial_ports.h"

namespace trelkon {

namespace {

constexpr UINT kTimerPeriodMs = 1;
// How long a reply owed to a failed exchange is waited for before the next send: a terminal
// still busy with the request answers within this much after the console gave up.
constexpr uint32_t kLateReplyWindowMs = 3000;
// Reads while dropping are this short; a quiet one after dropped bytes ends the wait.
constexpr uint32_t kDropSliceMs = 50;
constexpr size_t kDropLimit = 4096;  // a peer that never stops cannot hold the link

// Holds a byte array's data locked for the length of one transfer.
class LockedBytes {
  public:
    explicit LockedBytes(const VARIANT& v)
        : array_(v.vt == (VT_ARRAY | VT_UI1) ? v.parray : nullptr) {
        void* data = nullptr;
        if (array_ && SUCCEEDED(SafeArrayAccessData(array_, &data))) {
            data_ = static_cast<uint8_t*>(data);
            size_ = array_->rgsabound[0].cElements;
        }
    }
    ~LockedBytes() {
        if (data_)
            SafeArrayUnaccessData(array_);
    }
    LockedBytes(const LockedBytes&) = delete;
    LockedBytes& operator=(const LockedBytes&) = delete;

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

  private:
    SAFEARRAY* array_;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

void HoldTimerPeriod() {
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR &&
        (kTimerPeriodMs < caps.wPeriodMin || kTimerPeriodMs > caps.wPeriodMax)) {
        std::fprintf(stderr, "%s\n", "试图取得多媒体定时器精度失败！");
    }
    if (timeBeginPeriod(kTimerPeriodMs) != TIMERR_NOERROR) {
        std::fprintf(stderr, "%s\n", "试图启动多媒体定时器精度失败！");
    }
}

}  // namespace

ComFrameImpl::ComFrameImpl() {
    HoldTimerPeriod();
}

ComFrameImpl::ComFrameImpl(std::shared_ptr<SerialDevice> device)
    : serial_device_(std::move(device)) {
    HoldTimerPeriod();
}

ComFrameImpl::~ComFrameImpl() {
    CloseComm();
    timeEndPeriod(kTimerPeriodMs);
}

HRESULT ComFrameImpl::ReportLinkError(UINT id, const std::string& detail,
                                      const std::string& text_instead) {
    const HRESULT hr = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, id);
    const auto text = LoadModuleString(id);
    const std::string description = text_instead.empty()
                                        ? (text ? Utf8FromUtf16(*text) : "Unknown Error") + detail
                                        : text_instead;
    const std::string source = ProgIdFromClassId(CLSID_ComFrame).value_or("");
    return ReportError(hr, source, description, GUID_NULL);
}

ByteLink& ComFrameImpl::LinkNamedNow() {
    const LinkKind kind = LinkKindFor(port_, tcp_port_);
    if (!link_ || kind != link_kind_) {
        link_ = MakeByteLink(kind, serial_device_);
        link_kind_ = kind;
    }
    return *link_;
}

HRESULT ComFrameImpl::OpenComm() {
    CloseComm();
    ByteLink& link = LinkNamedNow();
    const LinkTarget target{port_, address_text_, tcp_port_, baud_, timeouts_, line_options_};
    collided_ = false;
    // A reply owed on this line may still come after a close and a new open (one action after
    // another); on another line nothing is owed.
    const std::string line = std::to_string(port_) + " " + std::to_string(tcp_port_);
    if (line != opened_line_)
        leftover_ = Leftover::None;
    opened_line_ = line;
    sent_frame_ = false;
    accepted_ = 0;
    dropped_ = 0;
    const auto failure = link.Open(target);
    received_at_open_ = link.ReceivedBytes();
    NoteFacts(target);
    echo_.Start(
        line_options_.echo, baud_,
        facts_.kind + " " + (facts_.stablePath.empty() ? facts_.device : facts_.stablePath));
    facts_.open = !failure;
    const std::string notice = link.TakeNotice();
    if (failure) {
        facts_.parityHeld = !failure->parity_refused;
        return ReportLinkError(failure->id, failure->detail);
    }
    notices_ += notice;
    const bool serial = link_kind_ == LinkKind::Serial;
    std::string what = serial ? "串口 " + std::to_string(port_) + " " : "";
    what += facts_.driver.empty() ? facts_.device : facts_.device + "（" + facts_.driver + "）";
    if (link_kind_ != LinkKind::Converter)
        what += " " + std::to_string(baud_) + " 波特";
    what += serial ? " 8 位数据 MARK/SPACE 校验 " : " ";
    what += FormatLineOptions(line_options_);
    // What the peer did while the link opened (bytes dropped before the line was set up).
    for (size_t start = 0; start < notice.size();) {
        const size_t end = notice.find('\n', start);
        what += "；" + notice.substr(start, end - start);
        start = end == std::string::npos ? end : end + 1;
    }
    // On the link's own trace, so that its lines after the open are read from a clean start.
    Trace().Opened(what);
    return S_OK;
}

void ComFrameImpl::NoteFacts(const LinkTarget& target) {
    facts_ = LineFacts{};
    facts_.baud = target.baud;
    facts_.kind = LinkKindName(link_kind_);
    if (link_kind_ == LinkKind::Serial) {
        facts_.port = target.port;
        facts_.device = link_->DevicePath();
        facts_.stablePath = link_->StablePath();
        facts_.driver = facts_.device.empty() ? "" : PortDriver(facts_.device);
    } else {
        facts_.device = address_text_ + ":" + std::to_string(tcp_port_ & 0xFFFF);
    }
}

void ComFrameImpl::DropLeftover() {
    const uint32_t window = leftover_ == Leftover::Reply
                                ? std::min<uint32_t>(timeouts_.constant, kLateReplyWindowMs)
                                : 0;
    leftover_ = Leftover::None;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
    };
    std::vector<uint8_t> dropped;
    // The link's own trace stays quiet while it reads: the bytes are traced once, as dropped.
    LinkTrace& trace = Trace();
    trace.Mute(true);
    link_->SetReadTimeouts(ReadTimeouts{0, 0, kDropSliceMs});
    while (dropped.size() < kDropLimit && !Gone() && elapsed() < 2 * window + kDropSliceMs) {
        uint8_t chunk[64];
        const size_t got = link_->ReceiveUpTo(chunk, sizeof chunk);
        dropped.insert(dropped.end(), chunk, chunk + got);
        if (got == 0 && (!dropped.empty() || elapsed() >= window))
            break;
    }
    link_->SetReadTimeouts(timeouts_);
    trace.Mute(false);
    if (dropped.empty())
        return;
    dropped_ += dropped.size();
    trace.Discarded(dropped.data(), dropped.size());
}

SendResult ComFrameImpl::SendGuarded(Parity parity, const uint8_t* bytes, size_t n) {
    if (leftover_ != Leftover::None)
        DropLeftover();
    collided_ = false;
    sent_frame_ = parity == Parity::Space;
    echo_.Discard();
    const SendResult sent = link_->Send(parity, bytes, n);
    notices_ += link_->TakeNotice();
    if (sent != SendResult::Sent)
        return sent;
    if (!echo_.AfterSend(*link_, timeouts_, bytes, n, parity == Parity::Mark)) {
        collided_ = true;
        leftover_ = Leftover::Reply;  // the terminal may have heard the request all the same
        notices_ += echo_.collision() + "\n";
    }
    notices_ += link_->TakeNotice();
    return sent;
}

HRESULT ComFrameImpl::GoneError() {
    if (!Gone())
        return S_OK;
    return ReportLinkError(IDS_PORT_GONE, {}, "串口 " + link_->DevicePath() + " 已断开。");
}

HRESULT ComFrameImpl::CloseComm() {
    if (link_) {
        Trace().Release();
        link_->Close();
    }
    return S_OK;
}

HRESULT ComFrameImpl::SendAddr(UINT unAddr) {
    const auto address = static_cast<uint8_t>(unAddr);
    if (!link_ || !link_->Ready())
        return ReportLinkError(IDS_PORT_NOT_OPEN);
    const SendResult sent = SendGuarded(Parity::Mark, &address, 1);
    if (Gone())
        return GoneError();
    return sent == SendResult::Sent && !collided_ ? S_OK : S_FALSE;
}

HRESULT ComFrameImpl::SendFrame(IFrame* pFrame) {
    if (!pFrame)
        return E_POINTER;
    if (!link_ || !link_->Ready())
        return ReportLinkError(IDS_PORT_NOT_OPEN);
    VARIANT buffer;
    VariantInit(&buffer);
    INT length = 0;
    if (FAILED(pFrame->GetFrameBuf(&buffer, &length)))
        return ReportLinkError(IDS_FRAME_DATA_WRONG);
    LockedBytes bytes(buffer);
    // The frame keeps the buffer; never send more than it holds.
    if (!bytes.data() || length < 0 || static_cast<size_t>(length) > bytes.size()) {
        return ReportLinkError(IDS_FRAME_DATA_WRONG);
    }
    const SendResult sent = SendGuarded(Parity::Space, bytes.data(), static_cast<size_t>(length));
    if (Gone())
        return GoneError();
    switch (sent) {
        case SendResult::Sent:
            return collided_ ? S_FALSE : S_OK;
        case SendResult::Refused:
            return S_FALSE;
        case SendResult::Failed:
            break;
    }
    return ReportLinkError(IDS_SEND_FRAME_FAILED);
}

HRESULT ComFrameImpl::ReceiveFrame(IFrame* pFrame, VARIANT_BOOL* pbResult) {
    if (!pFrame || !pbResult)
        return E_POINTER;
    if (!link_ || !link_->Ready())
        return ReportLinkError(IDS_PORT_NOT_OPEN);
    VARIANT buffer;
    VariantInit(&buffer);
    *pbResult = VARIANT_FALSE;
    if (FAILED(pFrame->GetReceiveBuf(&buffer)))
        return S_OK;
    // The reply to a send whose echo differed belongs to a failed exchange.
    if (collided_)
        return S_OK;
    FrameRead read;
    // The frame's pieces, and an echo read before them, are one line of the trace.
    Trace().Hold();
    {
        LockedBytes bytes(buffer);
        read = ReadReplyFrame(bytes.data(), bytes.size(), [this](uint8_t* into, size_t n) {
            return echo_.Receive(*link_, into, n);
        });
    }
    Trace().Release();
    notices_ += link_->TakeNotice();
    if (read.complete)
        pFrame->CheckFrame(pbResult);
    // A reply that never began may still be on its way; behind a damaged or cut one there may
    // be more. After an address byte silence is normal (a scan asks where nobody is).
    if (read.bytes == 0)
        leftover_ = sent_frame_ ? Leftover::Reply : Leftover::None;
    else
        leftover_ = *pbResult ? Leftover::None : Leftover::Tail;
    if (*pbResult)
        accepted_ += read.bytes;
    if (Gone())
        return GoneError();
    return S_OK;
}

HRESULT ComFrameImpl::SendAndReceive(IFrame* pFrame, VARIANT_BOOL* pbResult) {
    if (!pbResult)
        return E_POINTER;
    *pbResult = VARIANT_FALSE;
    UINT request = 0;
    if (!pFrame || FAILED(pFrame->get_unFunction(&request)))
        return S_OK;
    // An adapter that went away ends the action at once rather than after every retry's
    // time-out; other failures stay soft.
    if (FAILED(SendFrame(pFrame)))
        return Gone() ? GoneError() : S_OK;
    if (collided_)
        return S_OK;
    // The terminal may put another frame first; one more is read before giving up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        VARIANT_BOOL received = VARIANT_FALSE;
        if (FAILED(ReceiveFrame(pFrame, &received)))
            return Gone() ? GoneError() : S_OK;
        if (received != VARIANT_TRUE)
            return S_OK;
        UINT reply = 0;
        if (FAILED(pFrame->get_unFunction(&reply)))
            return S_OK;
        if (reply == request) {
            *pbResult = VARIANT_TRUE;
            return S_OK;
        }
    }
    return S_OK;
}

void ComFrameImpl::ApplyTimeouts() {
    if (link_)
        link_->SetReadTimeouts(timeouts_);
}

HRESULT ComFrameImpl::get_lComPort(LONG* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = port_;
    return S_OK;
}

HRESULT ComFrameImpl::put_lComPort(LONG newVal) {
    port_ = newVal;
    // Each value names the link anew: a port number after an address is the serial port again.
    converter_mode_ = ConverterLink::IsAddress(newVal);
    if (converter_mode_)
        address_text_ = ConverterLink::AddressText(static_cast<uint32_t>(newVal));
    return S_OK;
}

HRESULT ComFrameImpl::get_lBaud(LONG* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = baud_;
    return S_OK;
}

HRESULT ComFrameImpl::put_lBaud(LONG newVal) {
    baud_ = newVal;
    return S_OK;
}

HRESULT ComFrameImpl::get_lReadTotalTimeoutMultiplier(LONG* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = static_cast<LONG>(timeouts_.multiplier);
    return S_OK;
}

HRESULT ComFrameImpl::put_lReadTotalTimeoutMultiplier(LONG newVal) {
    timeouts_.multiplier = static_cast<uint32_t>(newVal);
    ApplyTimeouts();
    return S_OK;
}

HRESULT ComFrameImpl::get_lReadTotalTimeoutConstant(LONG* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = static_cast<LONG>(timeouts_.constant);
    return S_OK;
}

HRESULT ComFrameImpl::put_lReadTotalTimeoutConstant(LONG newVal) {
    timeouts_.constant = static_cast<uint32_t>(newVal);
    ApplyTimeouts();
    return S_OK;
}

HRESULT ComFrameImpl::get_lReadIntervalTimeout(LONG* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = static_cast<LONG>(timeouts_.interval);
    return S_OK;
}

HRESULT ComFrameImpl::put_lReadIntervalTimeout(LONG newVal) {
    if (static_cast<uint32_t>(newVal) == timeouts_.interval)
        return S_OK;
    timeouts_.interval = static_cast<uint32_t>(newVal);
    ApplyTimeouts();
    return S_OK;
}

HRESULT ComFrameImpl::get_bWaitSendOver(VARIANT_BOOL* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = wait_send_over_;
    return S_OK;
}

HRESULT ComFrameImpl::put_bWaitSendOver(VARIANT_BOOL newVal) {
    wait_send_over_ = newVal;
    return S_OK;
}

HRESULT ComFrameImpl::put_IPPort(LONG lPort) {
    tcp_port_ = lPort;
    return S_OK;
}

HRESULT ComFrameImpl::GetGv520State(VARIANT_BOOL* pbResult) {
    if (!pbResult)
        return E_POINTER;
    *pbResult = link_ && link_->LinkUp() ? 1 : 0;
    return S_OK;
}

HRESULT ComFrameImpl::SetLineOptions(BSTR options) {
    const auto parsed = ParseLineOptions(Utf8FromBstr(options));
    if (!parsed)
        return E_INVALIDARG;
    line_options_ = *parsed;
    return S_OK;
}

HRESULT ComFrameImpl::GetLineFacts(BSTR* facts) {
    if (!facts)
        return E_POINTER;
    LineFacts f = facts_;
    f.echo = echo_.state();
    f.gone = Gone();
    const size_t received = link_ ? link_->ReceivedBytes() - received_at_open_ : 0;
    const size_t explained = accepted_ + echo_.echoed_bytes() + dropped_;
    f.noiseBytes = received > explained ? received - explained : 0;
    *facts = BstrFromUtf8(FormatLineFacts(f));
    return S_OK;
}

HRESULT ComFrameImpl::TakeLineNotices(BSTR* notices) {
    if (!notices)
        return E_POINTER;
    *notices = BstrFromUtf8(notices_);
    notices_.clear();
    return S_OK;
}

HRESULT ComFrameImpl::GetNodeAddr(LONG* pAddr) {
    if (!pAddr)
        return E_POINTER;
    const auto answer = link_ ? link_->NodeAddress() : std::nullopt;
    if (!answer)
        return S_FALSE;
    *pAddr = static_cast<LONG>(*answer);
    return S_OK;
}

}  // namespace trelkon
