/*
 * Stands in for a network serial converter in front of the line, with a UDP socket for parity
 * commands and a TCP socket for data. One thread runs Run and polls a waker, the listening socket,
 * the control socket and the single data connection. Bytes read from the connection go to
 * Line::Receive with the current parity as their address flag. The emissions it returns wait in a
 * paced output queue until they are due. The waker lets Stop and DropConnection reach the loop
 * between polls.
 */
#include "sim/converter_endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "output_queue.h"
#include "poll_wait.h"
#include "waker.h"

namespace vktm::sim {

struct ConverterEndpoint::Loop {
    Loop(std::chrono::nanoseconds byteTime, uint64_t seed) : queue(byteTime), noise(seed) {}
    Waker waker;
    OutputQueue queue;
    // A data connection carries no error marks: bytes with framing errors become whatever
    // the converter's receiver made of them.
    std::mt19937_64 noise;
};

namespace {

[[noreturn]] void Fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in MakeAddr(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) {
        // inet_pton sets no errno for a malformed address, so EINVAL is set here for Fail to
        // report.
        errno = EINVAL;
        Fail("bad IPv4 address " + ip);
    }
    return a;
}

int BoundSocket(int type, const sockaddr_in& addr) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        Fail("socket");
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        // errno is saved across close so the thrown error reports the bind failure, such as
        // EADDRINUSE, which OnFreeLoopback checks for.
        const int e = errno;
        close(fd);
        errno = e;
        char text[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        Fail(std::string("bind ") + (type == SOCK_DGRAM ? "udp " : "tcp ") + text + ":" +
             std::to_string(ntohs(addr.sin_port)));
    }
    return fd;
}

}  // namespace

ConverterEndpoint::ConverterEndpoint(std::shared_ptr<Line> line, ConverterOptions options)
    : line_(std::move(line)), options_(std::move(options)) {
    udpFd_ = BoundSocket(SOCK_DGRAM, MakeAddr(options_.ip, options_.controlPort));
    try {
        listenFd_ = BoundSocket(SOCK_STREAM, MakeAddr(options_.ip, options_.tcpPort));
        if (listen(listenFd_, 4) != 0) {
            Fail("listen");
        }
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        // With a TCP port of 0 the kernel picks a port; reading it back makes options_ hold the
        // port actually bound.
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
        options_.tcpPort = ntohs(bound.sin_port);
        loop_ = std::make_unique<Loop>(line_->ByteTime(), line_->Config().seed);
    } catch (...) {
        if (listenFd_ >= 0) {
            close(listenFd_);
        }
        close(udpFd_);
        throw;
    }
    thread_ = std::thread([this] { Run(); });
}

ConverterEndpoint::~ConverterEndpoint() {
    Stop();
    close(listenFd_);
    close(udpFd_);
}

std::unique_ptr<ConverterEndpoint> ConverterEndpoint::OnFreeLoopback(std::shared_ptr<Line> line,
                                                                     uint16_t tcpPort,
                                                                     uint8_t answer) {
    std::random_device rd;
    std::mt19937 rng(rd());
    std::uniform_int_distribution<int> octet(1, 254);
    // Every 127.x.y.z address is loopback, so picking one at random makes collisions unlikely.
    // Only EADDRINUSE is retried, for 101 tries in all (attempts 0 to 100).
    for (int attempt = 0;; ++attempt) {
        ConverterOptions o;
        o.ip = "127." + std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) + "." +
               std::to_string(octet(rng));
        o.tcpPort = tcpPort;
        o.answer = answer;
        try {
            return std::make_unique<ConverterEndpoint>(line, o);
        } catch (const std::system_error& e) {
            if (e.code().value() != EADDRINUSE || attempt >= 100) {
                throw;
            }
        }
    }
}

uint32_t ConverterEndpoint::PackedIp() const {
    return ntohl(MakeAddr(options_.ip, 0).sin_addr.s_addr);
}

void ConverterEndpoint::Stop() {
    // Only the first call joins the thread; a later call, such as the destructor's, finds the
    // client already closed.
    if (thread_.joinable()) {
        stop_ = true;
        loop_->waker.Wake();
        thread_.join();
    }
    if (clientFd_ >= 0) {
        close(clientFd_);
        clientFd_ = -1;
    }
}

void ConverterEndpoint::DropConnection() {
    // Only sets a flag and wakes the loop, so the connection is closed on the loop thread.
    dropRequested_ = true;
    loop_->waker.Wake();
}

void ConverterEndpoint::CloseClient(const char* why) {
    if (clientFd_ < 0) {
        return;
    }
    close(clientFd_);
    clientFd_ = -1;
    // Bytes queued for the old connection must not reach the next one.
    loop_->queue.Clear();
    line_->Trace({std::chrono::system_clock::now(), TraceEvent::Kind::Note, {}, why});
}

void ConverterEndpoint::OnControl() {
    char buf[64];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        recvfrom(udpFd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n <= 0) {
        return;
    }
    const std::string cmd(buf, static_cast<size_t>(n));
    if (cmd != "PPR3" && cmd != "PPR4") {
        line_->Trace({std::chrono::system_clock::now(), TraceEvent::Kind::Converter,
                      std::vector<uint8_t>(cmd.begin(), cmd.end()), "unknown command, ignored"});
        return;
    }
    if (!line_->ConverterAnswers(cmd)) {
        return;  // as if the datagram was lost: the parity stays as it was
    }
    // PPR3 turns mark parity on, so the data bytes that follow count as address bytes; PPR4 turns
    // it off. The reply is the single configured answer byte, sent back to whoever sent the
    // command.
    mark_ = cmd == "PPR3";
    sendto(udpFd_, &options_.answer, 1, 0, reinterpret_cast<sockaddr*>(&from), len);
}

void ConverterEndpoint::OnData() {
    uint8_t buf[512];
    const ssize_t n = recv(clientFd_, buf, sizeof buf, 0);
    // A read of 0 means the console closed the connection; EAGAIN and EINTR only mean there is
    // nothing to read yet.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseClient("data connection closed by the console");
        return;
    }
    if (n < 0) {
        return;
    }
    const auto out =
        line_->Receive(std::span<const uint8_t>(buf, static_cast<size_t>(n)), mark_, Clock::now());
    loop_->queue.Add(out);
}

void ConverterEndpoint::Run() {
    // The console gives each control answer 50 ms: where allowed, this loop runs before others.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
    // Paced bytes leave on their due time, not up to the default 50 µs timer slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    bool sendFailed = false;
    auto write = [this, &sendFailed](std::span<const uint8_t> bytes, Arrival arrival) {
        if (clientFd_ < 0) {
            return false;  // nobody connected: the bytes go nowhere
        }
        std::vector<uint8_t> wire(bytes.begin(), bytes.end());
        // Each byte is replaced by a random one from the seeded generator, so the same seed gives
        // the same garbage.
        if (arrival == Arrival::Noise) {
            for (auto& b : wire) {
                b = static_cast<uint8_t>(loop_->noise());
            }
        }
        line_->Trace({std::chrono::system_clock::now(), TraceEvent::Kind::Out, wire,
                      arrival == Arrival::Echo    ? "echo"
                      : arrival == Arrival::Noise ? "noise"
                                                  : ""});
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. The
        // connection is closed only after Flush returns, because CloseClient clears the queue.
        if (send(clientFd_, wire.data(), wire.size(), MSG_NOSIGNAL) < 0) {
            sendFailed = true;
            return false;
        }
        return true;
    };
    auto drop = [this] { CloseClient("data connection dropped (fault)"); };  // queue already empty

    while (!stop_) {
        pollfd fds[4] = {{loop_->waker.Fd(), POLLIN, 0},
                         {listenFd_, POLLIN, 0},
                         {udpFd_, POLLIN, 0},
                         {clientFd_, POLLIN, 0}};
        // The data connection is polled only while one exists; the poll waits no longer than the
        // next queued emission's due time.
        const nfds_t count = clientFd_ >= 0 ? 4 : 3;
        if (PollUntil(fds, count, loop_->queue.NextDue()) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents) {
            loop_->waker.Drain();
            // exchange clears the request, so one DropConnection call drops at most one
            // connection.
            if (dropRequested_.exchange(false)) {
                drop();
            }
        }
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                CloseClient("data connection replaced by a new one");
                const int one = 1;
                // Disables Nagle coalescing so short frames leave at once.
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clientFd_ = fd;
                connections_++;
                line_->Trace({std::chrono::system_clock::now(),
                              TraceEvent::Kind::Note,
                              {},
                              "data connection accepted"});
            }
        }
        // clientFd_ is checked again because the drop above may already have closed the connection
        // in this round.
        if (count == 4 && clientFd_ >= 0 && fds[3].revents) {
            OnData();
        }
        // Data before control: the console waits for each control answer before sending more
        // data, so data pending now was sent under the parity in force before the command.
        if (fds[2].revents & POLLIN) {
            OnControl();
        }
        // Runs after the reads, so an echo or answer due immediately leaves in the same round.
        loop_->queue.Flush(Clock::now(), write, drop);
        if (sendFailed) {
            sendFailed = false;
            CloseClient("send failed, data connection closed");
        }
    }
}

}  // namespace vktm::sim
