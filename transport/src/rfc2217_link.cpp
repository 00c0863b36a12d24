#include "rfc2217_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "resources.h"
#include "rfc2217_setting.h"
#include "socket_send.h"
#include "socket_wait.h"
#include "tcp_connect.h"

namespace trelkon {
namespace {

using namespace telnet;
using namespace rfc2217;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;

constexpr int kBitsPerByte = 11;  // start, 8 data, parity, stop
constexpr int kDrainReads = 16;   // a peer that never stops sending cannot hold us

// What the server did, after its name.
const std::string kClosed = " 关闭了连接。";
const std::string kStopped = " 连接中止：收到停止请求。";

bool WantUs(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

bool WantHim(uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead;
}

TraceParity ToTrace(const std::optional<Parity>& parity) {
    if (!parity)
        return TraceParity::Unknown;
    return *parity == Parity::Mark ? TraceParity::Mark : TraceParity::Space;
}

}  // namespace

Rfc2217Link::~Rfc2217Link() {
    Close();
}

std::optional<LinkOpenFailure> Rfc2217Link::Open(const LinkTarget& target) {
    timeouts_ = target.timeouts;
    if (auto problem =
            Connect(target.address, static_cast<uint16_t>(target.tcp_port & 0xFFFF), target.baud)) {
        return LinkOpenFailure{IDS_CONNECT_IP_FAILED, "\r\n" + *problem};
    }
    return std::nullopt;
}

std::optional<std::string> Rfc2217Link::Connect(const std::string& address, uint16_t port,
                                                long baud) {
    Close();
    server_ = "RFC 2217 服务器 " + address + ":" + std::to_string(port);
    last_failure_.clear();
    notice_.clear();  // what is left belongs to the connection before
    dropped_before_setup_ = 0;
    dropped_over_limit_ = 0;
    const auto to = Ipv4Endpoint(address, port);
    if (!to)
        return "RFC 2217 服务器地址无效：" + address;
    const TcpConnection connected = ConnectTcp(*to, setup_.connect_ms);
    if (connected.no_socket)
        return server_ +
               (connected.limit.empty() ? " 无法连接。" : " 无法连接：" + connected.limit);
    if (connected.fd < 0)
        return server_ + (connected.waited == Waited::Stopped ? kStopped : " 无法连接。");
    fd_ = connected.fd;
    baud_ = baud;

    std::optional<std::string> problem = Negotiate();
    const uint32_t rate = static_cast<uint32_t>(baud);
    const std::pair<uint8_t, std::vector<uint8_t>> settings[] = {
        {kSetBaudrate,
         {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
          static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)}},
        {kSetDatasize, {8}},
        {kSetParity, {kParityMark}},
        {kSetStopsize, {1}},
    };
    for (const auto& [command, value] : settings) {
        if (!problem)
            problem = Command(command, value, Wait::Setup);
    }
    const std::string dropped =
        dropped_before_setup_ == 0
            ? std::string()
            : "串口设置好之前发来的 " + std::to_string(dropped_before_setup_) + " 字节数据已丢弃。";
    if (problem) {
        Close();
        return server_ + *problem + dropped;
    }
    parity_ = Parity::Mark;
    link_up_ = true;
    set_up_ = true;
    if (!dropped.empty())
        notice_ += server_ + " " + dropped + "\n";
    return std::nullopt;
}

void Rfc2217Link::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    set_up_ = false;
    closed_by_peer_ = false;
    stopped_ = false;
    expecting_ = true;
    answers_stuck_ = false;
    parity_.reset();
    unconfirmed_ = false;
    options_ = {};
    acks_ = {};
    data_.clear();
    data_head_ = 0;
    reader_.Reset();
}

std::string Rfc2217Link::TakeNotice() {
    return std::exchange(notice_, {});
}

void Rfc2217Link::Fail(const std::string& what) {
    link_up_ = false;
    parity_.reset();
    // Failures while the link opens are the open's error.
    if (set_up_ && !what.empty() && what != last_failure_) {
        last_failure_ = what;
        notice_ += server_ + what + "\n";
    }
}

std::optional<std::string> Rfc2217Link::Negotiate() {
    const uint8_t ask[] = {kIac, kWill, kBinary,          kIac, kDo, kBinary,
                           kIac, kWill, kSuppressGoAhead, kIac, kDo, kSuppressGoAhead,
                           kIac, kWill, kComPort};
    for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort})
        options_[option].us = Side::Asked;
    for (uint8_t option : {kBinary, kSuppressGoAhead})
        options_[option].him = Side::Asked;
    if (!WriteRaw(ask, sizeof ask))
        return closed_by_peer_ ? kClosed : " 无法连接。";
    const auto settled = [this] {
        for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
            if (options_[option].us == Side::Asked ||
                (WantHim(option) && options_[option].him == Side::Asked)) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(setup_.negotiation_ms);
    while (!settled() && Pump(deadline, Wait::Setup)) {
    }
    if (stopped_)
        return kStopped;
    if (options_[kComPort].us == Side::No)
        return " 拒绝 COM-PORT-OPTION（RFC 2217 串口控制），无法设置校验位。";
    if (options_[kBinary].us == Side::No || options_[kBinary].him == Side::No)
        return " 拒绝 BINARY 传输。";
    if (!settled())
        return closed_by_peer_ ? kClosed : " 没有回应选项协商。";
    return std::nullopt;
}

// Waits for input until the deadline and reads it; false when nothing more can come before
// it. The deadline holds however much arrives.
bool Rfc2217Link::Pump(SteadyClock::time_point deadline, Wait wait) {
    if (fd_ < 0 || closed_by_peer_)
        return false;
    switch (WaitOn(fd_, POLLIN, deadline, wait == Wait::Setup)) {
        case Waited::Ready:
            ReadPending();
            return !closed_by_peer_;
        case Waited::Stopped:
            stopped_ = true;
            return false;
        case Waited::TimedOut:
        case Waited::Failed:
            break;
    }
    return false;
}

bool Rfc2217Link::ReadPending() {
    if (fd_ < 0 || closed_by_peer_)
        return false;
    uint8_t chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
        reader_.Feed(chunk, static_cast<size_t>(got), *this);
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return false;
    // Nothing more can come: the link is down until it is opened again.
    closed_by_peer_ = true;
    Fail(kClosed);
    return false;
}

// Before the settings are acknowledged the bytes are the line's at whatever the server had
// set: nothing asked for them.
void Rfc2217Link::OnData(uint8_t byte) {
    if (!set_up_) {
        ++dropped_before_setup_;
        return;
    }
    unconfirmed_ = false;
    if (data_.size() >= kDataLimit && data_head_ > 0) {
        data_.erase(data_.begin(), data_.begin() + static_cast<std::ptrdiff_t>(data_head_));
        data_head_ = 0;
    }
    if (data_.size() >= kDataLimit) {
        ++dropped_over_limit_;
        ++received_bytes_;
        return;
    }
    data_.push_back(byte);
}

// Answers by the rules of RFC 854/855 without loops: an option already in the state asked
// for gets no reply.
void Rfc2217Link::OnVerb(uint8_t verb, uint8_t option) {
    OptionState& o = options_[option];
    switch (verb) {
        case kDo:
            Requested(o.us, WantUs(option), option, kWill, kWont);
            break;
        case kDont:
            Withdrawn(o.us, option, kWont);
            break;
        case kWill:
            Requested(o.him, WantHim(option), option, kDo, kDont);
            break;
        case kWont:
            Withdrawn(o.him, option, kDont);
            break;
        default:
            break;
    }
}

// The peer asks that one side (ours or its own) perform an option: refused when unwanted,
// agreed to once; an answer to our own request needs no reply.
void Rfc2217Link::Requested(Side& side, bool wanted, uint8_t option, uint8_t agree,
                            uint8_t refuse) {
    if (!wanted) {
        SendVerb(refuse, option);
    } else if (side != Side::Yes) {
        if (side != Side::Asked)
            SendVerb(agree, option);
        side = Side::Yes;
    }
}

// The peer stops one side performing an option; only a change is acknowledged.
void Rfc2217Link::Withdrawn(Side& side, uint8_t option, uint8_t acknowledge) {
    if (side == Side::Yes)
        SendVerb(acknowledge, option);
    side = Side::No;
}

// Keeps the server's answers to our commands; line and modem state notices are dropped.
void Rfc2217Link::OnSubnegotiation(const std::vector<uint8_t>& sub) {
    if (sub.size() < 2 || sub[0] != kComPort || sub[1] < kServerOffset)
        return;
    Ack& ack = acks_[sub[1] - kServerOffset];
    ++ack.count;
    ack.value.assign(sub.begin() + 2, sub.end());
}

bool Rfc2217Link::SendVerb(uint8_t verb, uint8_t option) {
    if (answers_stuck_)
        return false;
    const uint8_t bytes[] = {kIac, verb, option};
    answers_stuck_ = !WriteRaw(bytes, sizeof bytes);
    return !answers_stuck_;
}

bool Rfc2217Link::WriteRaw(const uint8_t* bytes, size_t n) {
    const SocketSent sent = SendWithin(fd_, bytes, n);
    if (sent.peer_closed)
        closed_by_peer_ = true;
    return sent.done == n;
}

std::optional<std::string> Rfc2217Link::Command(uint8_t command, const std::vector<uint8_t>& value,
                                                Wait wait) {
    std::vector<uint8_t> bytes{kIac, kSb, kComPort, command};
    for (uint8_t b : value) {
        bytes.push_back(b);
        if (b == kIac)
            bytes.push_back(b);
    }
    bytes.push_back(kIac);
    bytes.push_back(kSe);
    const Ack& ack = acks_[command];
    const unsigned before = ack.count;
    const bool written = WriteRaw(bytes.data(), bytes.size());
    if (written) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(setup_.ack_ms);
        while (ack.count == before && Pump(deadline, wait)) {
        }
    }
    const bool answered = ack.count != before;
    const std::string asked = SettingText(command, value);
    std::optional<std::string> acknowledged;
    std::optional<uint8_t> last;
    if (answered) {
        acknowledged = SettingText(command, ack.value);
        if (!ack.value.empty())
            last = ack.value.back();
    }
    trace_.Setting(asked, acknowledged, last);
    if (answered && ack.value == value)
        return std::nullopt;
    if (answered)
        return " 把串口设置 " + asked + " 确认为 " + *acknowledged + "。";
    if (stopped_)
        return kStopped;
    if (closed_by_peer_)
        return kClosed;
    if (!written)
        return " 的连接发送失败：串口设置 " + asked + "。";
    return " 没有确认串口设置 " + asked + "。";
}

// The server applies a parity change at once, also to bytes it still holds: the change
// waits for the reply to what was sent, or for the bytes' wire time when none comes.
void Rfc2217Link::WaitUntilSent() {
    if (!unconfirmed_)
        return;
    const auto deadline = sent_by_ + std::chrono::milliseconds(kDrainMarginMs);
    while (unconfirmed_ && Pump(deadline, Wait::Exchange)) {
    }
    unconfirmed_ = false;
}

// Asked and acknowledged before every send, even when unchanged: a server that reopened its
// port in between would otherwise send with the parity of its own configuration.
bool Rfc2217Link::SelectParity(Parity parity) {
    if (parity_ != parity)
        WaitUntilSent();
    parity_.reset();
    const auto problem =
        Command(kSetParity, {parity == Parity::Mark ? kParityMark : kParitySpace}, Wait::Exchange);
    if (problem) {
        Fail(*problem);
        return false;
    }
    parity_ = parity;
    return true;
}

SendResult Rfc2217Link::Send(Parity parity, const uint8_t* bytes, size_t n) {
    // Nothing that fails below reaches the terminal, so no reply is waited for.
    expecting_ = false;
    if (fd_ < 0 || closed_by_peer_ || !SelectParity(parity)) {
        Fail();
        trace_.Sent(ToTrace(parity_), bytes, 0, n);
        return SendResult::Failed;
    }
    // What came before this request answers nothing that is still asked.
    for (int i = 0; i < kDrainReads && ReadPending(); ++i) {
    }
    received_bytes_ += buffered();
    data_.clear();
    data_head_ = 0;
    std::vector<uint8_t> out;
    out.reserve(n + 8);
    for (size_t i = 0; i < n; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == kIac)
            out.push_back(kIac);
    }
    const bool written = WriteRaw(out.data(), out.size());
    trace_.Sent(ToTrace(parity_), bytes, written ? n : 0, n);
    if (!written) {
        Fail(closed_by_peer_ ? kClosed : " 的连接发送失败。");
        return SendResult::Failed;
    }
    const auto now = SteadyClock::now();
    const auto start = unconfirmed_ ? std::max(now, sent_by_) : now;
    sent_by_ = start + std::chrono::microseconds(int64_t{kBitsPerByte} * 1000000 *
                                                 static_cast<int64_t>(n) / std::max(baud_, 1L));
    unconfirmed_ = true;
    expecting_ = true;
    return SendResult::Sent;
}

size_t Rfc2217Link::ReceiveUpTo(uint8_t* bytes, size_t n) {
    if (!expecting_ && buffered() == 0)
        return 0;
    const uint64_t total = uint64_t{timeouts_.multiplier} * n + timeouts_.constant;
    const auto deadline = AddMs(SteadyClock::now(), std::max<uint64_t>(total, kMinReadMs));
    while (buffered() < n && Pump(deadline, Wait::Exchange)) {
    }
    const size_t got = std::min(n, buffered());
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(data_head_), got, bytes);
    data_head_ += got;
    if (data_head_ == data_.size()) {
        data_.clear();
        data_head_ = 0;
    }
    received_bytes_ += got;
    trace_.Received(bytes, got, n, 0, got < n && closed_by_peer_);
    return got;
}

}  // namespace trelkon
