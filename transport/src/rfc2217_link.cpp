#include "rfc2217_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "resources.h"

namespace trelkon {
namespace {

using namespace telnet;

constexpr uint8_t kBinary = 0;
constexpr uint8_t kSuppressGoAhead = 3;
constexpr uint8_t kComPort = 44;

constexpr uint8_t kSetBaudrate = 1;
constexpr uint8_t kSetDatasize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopsize = 4;
constexpr uint8_t kServerOffset = 100;  // a server's answer to command c is c + 100

constexpr uint8_t kParityMark = 4;
constexpr uint8_t kParitySpace = 5;

constexpr int kBitsPerByte = 11;  // start, 8 data, parity, stop
constexpr int kDrainReads = 16;   // a peer that never stops sending cannot hold us
constexpr uint32_t kWriteMultiplierMs = 10;
constexpr uint32_t kWriteConstantMs = 100;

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

bool ConnectWithin(int fd, const sockaddr_in& to, SteadyClock::time_point deadline) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return true;
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int ready = ::poll(&entry, 1, RemainingMs(SteadyClock::now(), deadline));
        if (ready > 0)
            break;
        if ((ready < 0 && errno != EINTR) || (ready == 0 && SteadyClock::now() >= deadline))
            return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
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
    const std::string server = "RFC 2217 服务器 " + address + ":" + std::to_string(port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return "RFC 2217 服务器地址无效：" + address;
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return server + " 无法连接。";
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    if (!ConnectWithin(fd_, to, deadline)) {
        Close();
        return server + " 无法连接。";
    }
    // Address byte, frame and parity commands go out as small separate sends.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    baud_ = baud;

    if (auto problem = Negotiate()) {
        Close();
        return server + *problem;
    }
    const uint32_t rate = static_cast<uint32_t>(baud);
    const struct {
        uint8_t command;
        std::vector<uint8_t> value;
        const char* name;
    } settings[] = {
        {kSetBaudrate,
         {static_cast<uint8_t>(rate >> 24), static_cast<uint8_t>(rate >> 16),
          static_cast<uint8_t>(rate >> 8), static_cast<uint8_t>(rate)},
         "波特率"},
        {kSetDatasize, {8}, "数据位"},
        {kSetParity, {kParityMark}, "校验位"},
        {kSetStopsize, {1}, "停止位"},
    };
    for (const auto& s : settings) {
        if (!Command(s.command, s.value)) {
            Close();
            return server + " 没有确认串口设置（" + s.name + "）。";
        }
    }
    parity_ = Parity::Mark;
    link_up_ = true;
    return std::nullopt;
}

void Rfc2217Link::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    closed_by_peer_ = false;
    parity_.reset();
    unconfirmed_ = false;
    options_ = {};
    acks_ = {};
    data_.clear();
    data_head_ = 0;
    reader_.Reset();
}

void Rfc2217Link::Fail() {
    link_up_ = false;
    parity_.reset();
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
        return " 无法连接。";
    const auto settled = [this] {
        for (uint8_t option : {kBinary, kSuppressGoAhead, kComPort}) {
            if (options_[option].us == Side::Asked ||
                (WantHim(option) && options_[option].him == Side::Asked)) {
                return false;
            }
        }
        return true;
    };
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kNegotiationTimeoutMs);
    while (!settled() && Pump(deadline)) {
    }
    if (options_[kComPort].us == Side::No)
        return " 拒绝 COM-PORT-OPTION（RFC 2217 串口控制），无法设置校验位。";
    if (options_[kBinary].us == Side::No || options_[kBinary].him == Side::No)
        return " 拒绝 BINARY 传输。";
    if (!settled())
        return closed_by_peer_ ? " 关闭了连接。" : " 没有回应选项协商。";
    return std::nullopt;
}

bool Rfc2217Link::Pump(SteadyClock::time_point deadline) {
    if (fd_ < 0 || closed_by_peer_)
        return false;
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        const int ready = ::poll(&entry, 1, RemainingMs(SteadyClock::now(), deadline));
        if (ready > 0)
            break;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || SteadyClock::now() >= deadline)
            return false;
    }
    uint8_t chunk[4096];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
        Feed(chunk, static_cast<size_t>(got));
        return true;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN))
        return true;
    // Nothing more can come: the link is down until it is opened again.
    closed_by_peer_ = true;
    Fail();
    return false;
}

void Rfc2217Link::Feed(const uint8_t* bytes, size_t n) {
    reader_.Feed(bytes, n, *this);
}

void Rfc2217Link::OnData(uint8_t byte) {
    data_.push_back(byte);
    unconfirmed_ = false;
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
    const uint8_t bytes[] = {kIac, verb, option};
    return WriteRaw(bytes, sizeof bytes);
}

bool Rfc2217Link::WriteRaw(const uint8_t* bytes, size_t n) {
    const auto deadline =
        AddMs(SteadyClock::now(), uint64_t{kWriteMultiplierMs} * n + kWriteConstantMs);
    size_t done = 0;
    while (fd_ >= 0 && done < n) {
        const ssize_t sent = ::send(fd_, bytes + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            done += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno == EAGAIN) {
            pollfd entry{fd_, POLLOUT, 0};
            if (::poll(&entry, 1, RemainingMs(SteadyClock::now(), deadline)) > 0 ||
                SteadyClock::now() < deadline) {
                continue;
            }
        }
        break;
    }
    return done == n;
}

bool Rfc2217Link::Command(uint8_t command, const std::vector<uint8_t>& value) {
    std::vector<uint8_t> bytes{kIac, kSb, kComPort, command};
    for (uint8_t b : value) {
        bytes.push_back(b);
        if (b == kIac)
            bytes.push_back(b);
    }
    bytes.push_back(kIac);
    bytes.push_back(kSe);
    const unsigned before = acks_[command].count;
    bool answered = false;
    if (WriteRaw(bytes.data(), bytes.size())) {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kAckTimeoutMs);
        while (acks_[command].count == before && Pump(deadline)) {
        }
        answered = acks_[command].count != before;
    }
    if (trace_.enabled()) {
        static const char* const kNames[] = {"", "SET-BAUDRATE", "SET-DATASIZE", "SET-PARITY",
                                             "SET-STOPSIZE"};
        uint32_t number = 0;
        for (uint8_t b : value)
            number = number << 8 | b;
        const char* name = command < std::size(kNames) ? kNames[command] : "COM-PORT";
        std::optional<uint8_t> last;
        if (answered && !acks_[command].value.empty())
            last = acks_[command].value.back();
        trace_.Control(std::string(name) + " " + std::to_string(number), last);
    }
    return answered && acks_[command].value == value;
}

// The server applies a parity change at once, also to bytes it still holds: the change
// waits for the reply to what was sent, or for the bytes' wire time when none comes.
void Rfc2217Link::WaitUntilSent() {
    if (!unconfirmed_)
        return;
    const auto deadline = sent_by_ + std::chrono::milliseconds(kDrainMarginMs);
    while (unconfirmed_ && Pump(deadline)) {
    }
    unconfirmed_ = false;
}

// Asked and acknowledged before every send, even when unchanged: a server that reopened its
// port in between would otherwise send with the parity of its own configuration.
bool Rfc2217Link::SelectParity(Parity parity) {
    if (parity_ != parity)
        WaitUntilSent();
    parity_.reset();
    if (!Command(kSetParity, {parity == Parity::Mark ? kParityMark : kParitySpace})) {
        Fail();
        return false;
    }
    parity_ = parity;
    return true;
}

SendResult Rfc2217Link::Send(Parity parity, const uint8_t* bytes, size_t n) {
    if (fd_ < 0 || closed_by_peer_ || !SelectParity(parity)) {
        Fail();
        trace_.Sent(ToTrace(parity_), bytes, 0, n);
        return SendResult::Failed;
    }
    // What came before this request answers nothing that is still asked.
    for (int i = 0; i < kDrainReads && Pump(SteadyClock::now()); ++i) {
    }
    received_bytes_ += data_.size() - data_head_;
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
        Fail();
        return SendResult::Failed;
    }
    const auto now = SteadyClock::now();
    const auto start = unconfirmed_ ? std::max(now, sent_by_) : now;
    sent_by_ = start + std::chrono::microseconds(int64_t{kBitsPerByte} * 1000000 *
                                                 static_cast<int64_t>(n) / std::max(baud_, 1L));
    unconfirmed_ = true;
    return SendResult::Sent;
}

size_t Rfc2217Link::ReceiveUpTo(uint8_t* bytes, size_t n) {
    const uint64_t total = uint64_t{timeouts_.multiplier} * n + timeouts_.constant;
    const auto deadline = AddMs(SteadyClock::now(), std::max<uint64_t>(total, kMinReadMs));
    while (data_.size() - data_head_ < n && Pump(deadline)) {
    }
    const size_t got = std::min(n, data_.size() - data_head_);
    std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(data_head_), got, bytes);
    data_head_ += got;
    if (data_head_ == data_.size()) {
        data_.clear();
        data_head_ = 0;
    }
    received_bytes_ += got;
    trace_.Received(bytes, got, n);
    return got;
}

}  // namespace trelkon
