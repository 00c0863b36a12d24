/*
 * Carries the terminals' bytes to a networked converter: Connect opens a UDP control socket to the
 * converter's control port and a TCP data connection, and the parity commands go over the first
 * while Write, ReadUpTo and DiscardInput use the second. SelectParity caches the parity last
 * acknowledged, and Close resets that cache to unknown. A zero-byte read or a reset on the data
 * connection marks the peer closed once per connection and queues a notice for TakeNotice. A
 * failed command or a short write drops link_up_, and only a later successful Connect raises it
 * again.
 */
#include "converter_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "deadline.h"
#include "open_files_limit.h"
#include "socket_send.h"
#include "socket_wait.h"
#include "tcp_connect.h"

namespace trelkon {
namespace {

// Every control command is exactly four bytes, as "PPR3" and "PPR4" are.
constexpr size_t kCommandLength = 4;
constexpr size_t kDiscardLimit = 65536;  // a peer that never stops sending cannot hold us

// Closes only a valid descriptor and always leaves -1, so a second Close, or a Close before any
// connect, does nothing.
void CloseFd(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

void SetReceiveTimeout(int fd, int ms) {
    // Splits milliseconds into seconds and microseconds: 50 gives {0, 50000}, 1500 gives {1,
    // 500000}.
    const timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Waits for one event on fd until the deadline; true when it came.
bool WaitFor(int fd, short events, SteadyClock::time_point deadline) {
    // A time-out or a stop both count as no event.
    return WaitOn(fd, events, deadline, false) == Waited::Ready;
}

// kParityUnknown, and any value other than mark or space, traces as Unknown.
TraceParity ToTrace(int state) {
    if (state == ConverterLink::kParityMark)
        return TraceParity::Mark;
    if (state == ConverterLink::kParitySpace)
        return TraceParity::Space;
    return TraceParity::Unknown;
}

}  // namespace

ConverterLink::~ConverterLink() {
    Close();
}

std::string ConverterLink::AddressText(uint32_t value) {
    // Four fields of at most three digits, three dots and the terminator need at most 16
    // characters, so the text is never cut.
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (value >> 24) & 0xFFu, (value >> 16) & 0xFFu,
                  (value >> 8) & 0xFFu, value & 0xFFu);
    return text;
}

bool ConverterLink::Connect(const std::string& address, long tcp_port) {
    // Closing first keeps the earlier connection's sockets from being held and resets the cached
    // parity.
    Close();
    closed_by_peer_ = false;
    connect_problem_.clear();
    notice_.clear();  // what is left belongs to the connection before
    // Only the low 16 bits of the port are used, here and for the endpoint: 70000 becomes 4464.
    peer_ = address + ":" + std::to_string(tcp_port & 0xFFFF);
    // Records a problem only when there is a reason; an empty one leaves connect_problem_ empty.
    const auto fail = [this](const std::string& why) {
        if (!why.empty())
            connect_problem_ = "转换器 " + peer_ + why;
        return false;
    };
    const auto to = Ipv4Endpoint(address, static_cast<uint16_t>(tcp_port & 0xFFFF));
    // An address that does not parse fails with no problem text.
    if (!to)
        return false;

    control_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control_fd_ < 0) {
        // Only a failure that OpenFilesLimitText can describe gets a reason.
        const std::string limit = OpenFilesLimitText(errno);
        return fail(limit.empty() ? std::string() : " 无法连接：" + limit);
    }
    sockaddr_in control = *to;
    control.sin_port = htons(kControlPort);
    // On failure the control socket stays open until Close.
    if (::connect(control_fd_, reinterpret_cast<const sockaddr*>(&control), sizeof control) != 0) {
        return false;
    }
    SetReceiveTimeout(control_fd_, kReceiveTimeoutMs);

    TcpConnection connected = ConnectTcp(*to, kConnectTimeoutMs);
    if (connected.no_socket)
        return fail(connected.limit.empty() ? std::string() : " 无法连接：" + connected.limit);
    int data = connected.fd;
    // A failed connection gives a negative fd, hence flags -1, so one branch handles both a failed
    // connect and a failed fcntl.
    const int flags = data < 0 ? -1 : ::fcntl(data, F_GETFL);
    if (flags < 0 || ::fcntl(data, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        CloseFd(&data);
        // Of all connect failures, only a stop request is given a reason here.
        return fail(connected.waited == Waited::Stopped ? " 连接中止：收到停止请求。" : "");
    }
    SetReceiveTimeout(data, kReceiveTimeoutMs);
    data_fd_ = data;
    link_up_ = true;
    return true;
}

std::string ConverterLink::TakeNotice() {
    return std::exchange(notice_, {});
}

// Seen by a read, a discard or a write; said once per connection.
void ConverterLink::PeerClosed() {
    // closed_by_peer_ is cleared only by Connect, which keeps the notice to one per connection.
    if (!closed_by_peer_)
        notice_ += "转换器 " + peer_ + " 关闭了连接。\n";
    closed_by_peer_ = true;
    link_up_ = false;
}

void ConverterLink::Close() {
    CloseFd(&data_fd_);
    CloseFd(&control_fd_);
    parity_state_ = kParityUnknown;
}

bool ConverterLink::SelectParity(Parity parity) {
    // Any parity other than Mark selects space.
    const int wanted = parity == Parity::Mark ? kParityMark : kParitySpace;
    if (parity_state_ == wanted)
        return true;
    // Stale answers are drained first so that the byte read next answers this command.
    DiscardControlInput();
    const char* command = parity == Parity::Mark ? "PPR3" : "PPR4";
    if (!Command(command)) {
        // The connection itself may be up: say what failed, once until it answers again.
        if (link_up_ && !closed_by_peer_)
            notice_ += "转换器 " + peer_ + " 未应答校验设置命令 " + command + "。\n";
        // parity_state_ keeps its old value when no answer came.
        link_up_ = false;
        return false;
    }
    parity_state_ = wanted;
    return true;
}

// Sends a four-byte command and waits one receive time-out for its one-byte answer.
std::optional<uint8_t> ConverterLink::Command(const char* command) {
    std::optional<uint8_t> answer;
    // One deadline bounds all waits for the answer, however many wake-ups it takes.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    ssize_t sent = -1;
    // Only EINTR retries the send; with no socket, sent stays -1 and no wait follows.
    while (control_fd_ >= 0) {
        sent = ::send(control_fd_, command, kCommandLength, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR) {
            break;
        }
    }
    // A partial send skips the wait, leaving the answer empty.
    while (sent == static_cast<ssize_t>(kCommandLength) && !answer &&
           WaitFor(control_fd_, POLLIN, deadline)) {
        uint8_t byte = 0;
        const ssize_t got = ::recv(control_fd_, &byte, 1, MSG_DONTWAIT);
        if (got == 1) {
            answer = byte;
        } else if (got < 0 && errno != EINTR && errno != EAGAIN) {
            break;  // e.g. nobody listens on the control port
        }
    }
    trace_.Control(std::string_view(command, kCommandLength), answer);
    return answer;
}

void ConverterLink::DiscardControlInput() {
    uint8_t byte;
    for (size_t i = 0; i < kDiscardLimit; ++i) {
        const ssize_t got = ::recv(control_fd_, &byte, 1, MSG_DONTWAIT);
        // An earlier unanswered datagram leaves a refusal pending: drop it as well.
        if (got < 0 && errno != EINTR && errno != ECONNREFUSED)
            return;
    }
}

void ConverterLink::DiscardInput() {
    uint8_t chunk[256];
    size_t dropped = 0;
    // Stops after 65536 bytes even if more are pending; each dropped byte still counts in
    // received_bytes_.
    while (data_fd_ >= 0 && dropped < kDiscardLimit) {
        const ssize_t got = ::recv(data_fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            dropped += static_cast<size_t>(got);
            received_bytes_ += static_cast<size_t>(got);
        } else if (got == 0 || errno == ECONNRESET) {
            PeerClosed();
            return;
        } else if (errno != EINTR) {
            return;  // nothing pending, or the socket failed
        }
    }
}

bool ConverterLink::Write(const uint8_t* bytes, size_t n) {
    const SocketSent sent = SendWithin(data_fd_, bytes, n);
    if (sent.peer_closed)
        PeerClosed();
    const size_t done = sent.done;
    // The trace records how many of the n bytes actually went out.
    trace_.Sent(ToTrace(parity_state_), bytes, done, n);
    if (done < n)
        link_up_ = false;
    return done == n;
}

size_t ConverterLink::ReadUpTo(uint8_t* bytes, size_t n) {
    // A 15 ms deadline still waits 50 ms; a 200 ms deadline waits 200.
    const uint32_t wait_ms =
        std::max<uint32_t>(read_deadline_ms_, static_cast<uint32_t>(kReceiveTimeoutMs));
    const auto deadline = AddMs(SteadyClock::now(), wait_ms);
    size_t got = 0;
    while (data_fd_ >= 0 && got < n && WaitFor(data_fd_, POLLIN, deadline)) {
        const ssize_t r = ::recv(data_fd_, bytes + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<size_t>(r);
        } else if (r == 0 || errno == ECONNRESET) {
            PeerClosed();  // nothing more can come
            break;
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    received_bytes_ += got;
    // The last argument marks a short read caused by the peer closing.
    trace_.Received(bytes, got, n, 0, got < n && closed_by_peer_);
    return got;
}

std::optional<long> ConverterLink::GetNodeAddr() {
    const std::optional<uint8_t> answer = Command("PPR3");
    if (!answer)
        return std::nullopt;
    // Sign-extends through int8_t: an answer byte 0xFF gives -1.
    return static_cast<long>(static_cast<int8_t>(*answer));
}

}  // namespace trelkon
