// A small RFC 2217 server of our own, for what ser2net never does: refuse the serial port
// option, leave a parity change unanswered or answer it with another parity, and the hostile
// conducts (line data or telnet commands without end, a half-close, a close at once); and line
// bytes pushed or a hang-up at any time, for the cases every link must pass. It accepts one
// connection at a time on a free loopback port, answers the option negotiation and
// acknowledges every other setting with the value asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace trelkon::testing {

class FakeRfc2217Server {
  public:
    enum class Parity {
        Acknowledged,  // every parity change answered with its value
        Unanswered,    // only the first (at open) is answered
        Other,         // after the first, answered with the other of mark and space
        OtherAlways,   // every one answered with the other, the open's too
    };
    enum class Conduct {
        Plain,
        Streams,          // line data without end from the first byte, answering as well
        EndlessCommands,  // telnet commands without end, and no answer to anything
        HalfCloses,       // shuts its sending side once the open's settings are answered
        ClosesAtOnce,     // accepts and closes
    };

    explicit FakeRfc2217Server(Conduct conduct)
        : FakeRfc2217Server(Parity::Acknowledged, false, conduct) {}
    explicit FakeRfc2217Server(Parity parity, bool refuse_com_port = false,
                               Conduct conduct = Conduct::Plain)
        : parity_(parity), refuse_com_port_(refuse_com_port), conduct_(conduct) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof self;
        if (listener_ < 0 ||
            bind(listener_, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&self), &length) != 0)
            throw std::runtime_error("listen");
        port_ = ntohs(self.sin_port);
        server_ = std::thread([this] { Serve(); });
    }
    ~FakeRfc2217Server() {
        Stop();
        close(listener_);
    }
    // Ends the connection in hand and serves no more.
    void Stop() {
        stop_ = true;
        if (server_.joinable())
            server_.join();
    }
    FakeRfc2217Server(const FakeRfc2217Server&) = delete;
    FakeRfc2217Server& operator=(const FakeRfc2217Server&) = delete;

    uint16_t port() const { return port_; }
    // Raw bytes sent back, one send() each, when the first line byte arrives: a reply with
    // whatever telnet sequences the test puts into it.
    void ReplyWith(std::vector<uint8_t> raw) {
        std::lock_guard lock(mutex_);
        reply_ = std::move(raw);
    }
    // The line bytes received (IAC IAC taken as one 0xFF).
    std::vector<uint8_t> data() const {
        std::lock_guard lock(mutex_);
        return data_;
    }
    // The parity the server had acknowledged last when each of data() came: the SET-PARITY
    // value, 4 mark or 5 space (0 before any).
    std::vector<uint8_t> data_parity() const {
        std::lock_guard lock(mutex_);
        return data_parity_;
    }
    // Line data bytes sent by a streaming server.
    size_t streamed() const { return streamed_; }
    // Line bytes sent to the link now, in one send (0xFF doubled).
    void Push(const std::vector<uint8_t>& line) {
        std::lock_guard lock(mutex_);
        for (uint8_t b : line) {
            pushed_.push_back(b);
            if (b == kIac)
                pushed_.push_back(b);
        }
    }
    // Closes the connection in hand, as a server that goes away; true once it is closed.
    bool HangUp() {
        hang_up_ = true;
        for (int i = 0; i < 250 && hang_up_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return !hang_up_;
    }

  private:
    static constexpr uint8_t kIac = 255, kSb = 250, kSe = 240;
    static constexpr uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;

    static constexpr uint8_t kNop = 241;

    // The events that came, 0 once stopped.
    short Wait(int fd, short events = POLLIN) {
        while (!stop_) {
            if (fd != listener_ && hang_up_)
                return 0;
            if (fd != listener_)
                SendPushed(fd);
            pollfd entry{fd, events, 0};
            if (poll(&entry, 1, 20) > 0)
                return entry.revents;
        }
        return 0;
    }

    void Serve() {
        while (Wait(listener_)) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // A link that stops reading cannot hold the server's answers for ever.
            const timeval limit{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            if (conduct_ == Conduct::EndlessCommands)
                Pester(fd);
            else if (conduct_ != Conduct::ClosesAtOnce)
                Talk(fd);
            close(fd);
            hang_up_ = false;
        }
    }

    void SendPushed(int fd) {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard lock(mutex_);
            bytes.swap(pushed_);
        }
        if (!bytes.empty())
            send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // Line data, never IAC, as much as the connection takes now.
    void Stream(int fd) {
        const std::vector<uint8_t> chunk(4096, 0x55);
        const ssize_t sent = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0)
            streamed_ += static_cast<size_t>(sent);
    }

    // No-operations, an unwanted option offered, a line state notice: over and over, while
    // whatever the link writes is read and dropped.
    void Pester(int fd) {
        std::vector<uint8_t> chunk;
        while (chunk.size() < 4096)
            chunk.insert(chunk.end(),
                         {kIac, kNop, kIac, kWill, 99, kIac, kSb, 44, 106, 0, kIac, kSe});
        for (short events; (events = Wait(fd, POLLIN | POLLOUT)) != 0;) {
            if (events & POLLOUT)
                send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            uint8_t sink[4096];
            if ((events & POLLIN) && recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0)
                return;
        }
    }

    void Send(int fd, std::vector<uint8_t> bytes) {
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    void Talk(int fd) {
        int parity_commands = 0;
        std::vector<uint8_t> sub;
        enum { Data, Iac, Verb, Sub, SubIac } state = Data;
        uint8_t verb = 0;
        const bool streams = conduct_ == Conduct::Streams;
        if (streams)
            Stream(fd);
        for (short events; (events = Wait(fd, streams ? POLLIN | POLLOUT : POLLIN)) != 0;) {
            if (events & POLLOUT)
                Stream(fd);
            if (!(events & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t chunk[512];
            const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return;
            for (ssize_t i = 0; i < got; ++i) {
                const uint8_t b = chunk[i];
                switch (state) {
                    case Data:
                        if (b == kIac) {
                            state = Iac;
                        } else {
                            TakeData(fd, b);
                        }
                        break;
                    case Iac:
                        state = Data;
                        if (b == kIac) {
                            TakeData(fd, b);
                        } else if (b >= kWill && b <= kDont) {
                            verb = b;
                            state = Verb;
                        } else if (b == kSb) {
                            sub.clear();
                            state = Sub;
                        }
                        break;
                    case Verb:
                        state = Data;
                        if (verb == kWill) {
                            const bool refuse = b == 44 && refuse_com_port_;
                            Send(fd, {kIac, refuse ? kDont : kDo, b});
                        } else if (verb == kDo) {
                            Send(fd, {kIac, b == 0 || b == 3 ? kWill : kWont, b});
                        }
                        break;
                    case Sub:
                        if (b == kIac)
                            state = SubIac;
                        else
                            sub.push_back(b);
                        break;
                    case SubIac:
                        state = b == kIac ? Sub : Data;
                        if (b == kIac)
                            sub.push_back(b);
                        else if (b == kSe && sub.size() >= 3 && sub[0] == 44)
                            Answer(fd, sub, parity_commands);
                        break;
                }
            }
        }
    }

    void TakeData(int fd, uint8_t b) {
        std::vector<uint8_t> reply;
        {
            std::lock_guard lock(mutex_);
            data_.push_back(b);
            data_parity_.push_back(parity_now_);
            reply.swap(reply_);
        }
        for (uint8_t r : reply)
            Send(fd, {r});
    }

    void Answer(int fd, std::vector<uint8_t> sub, int& parity_commands) {
        if (sub[1] == 3 && (parity_ == Parity::OtherAlways || parity_commands++ > 0)) {
            if (parity_ == Parity::Unanswered)
                return;
            if (parity_ != Parity::Acknowledged)
                sub[2] = sub[2] == 4 ? 5 : 4;
        }
        if (sub[1] == 3)
            parity_now_ = sub[2];  // what its own port has now
        std::vector<uint8_t> reply{kIac, kSb, 44, static_cast<uint8_t>(sub[1] + 100)};
        reply.insert(reply.end(), sub.begin() + 2, sub.end());
        reply.push_back(kIac);
        reply.push_back(kSe);
        Send(fd, reply);
        // The stop size is the open's last setting.
        if (conduct_ == Conduct::HalfCloses && sub[1] == 4)
            shutdown(fd, SHUT_WR);
    }

    const Parity parity_;
    const bool refuse_com_port_;
    const Conduct conduct_;
    std::atomic<size_t> streamed_{0};
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> data_parity_;
    uint8_t parity_now_ = 0;  // the server thread's alone
    std::vector<uint8_t> reply_;
    std::vector<uint8_t> pushed_;
    std::atomic<bool> hang_up_{false};
    std::thread server_;
};

}  // namespace trelkon::testing
