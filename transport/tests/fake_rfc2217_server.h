// A small RFC 2217 server of our own, for what ser2net never does: refuse the serial port
// option, leave a parity change unanswered or answer it with another parity. It accepts one
// connection at a time on a free loopback port, answers the option negotiation and
// acknowledges every other setting with the value asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
    };

    explicit FakeRfc2217Server(Parity parity, bool refuse_com_port = false)
        : parity_(parity), refuse_com_port_(refuse_com_port) {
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
        stop_ = true;
        server_.join();
        close(listener_);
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

  private:
    static constexpr uint8_t kIac = 255, kSb = 250, kSe = 240;
    static constexpr uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;

    bool Wait(int fd) {
        while (!stop_) {
            pollfd entry{fd, POLLIN, 0};
            if (poll(&entry, 1, 20) > 0)
                return true;
        }
        return false;
    }

    void Serve() {
        while (Wait(listener_)) {
            const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            Talk(fd);
            close(fd);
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
        while (Wait(fd)) {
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
            reply.swap(reply_);
        }
        for (uint8_t r : reply)
            Send(fd, {r});
    }

    void Answer(int fd, std::vector<uint8_t> sub, int& parity_commands) {
        if (sub[1] == 3 && parity_commands++ > 0) {
            if (parity_ == Parity::Unanswered)
                return;
            if (parity_ == Parity::Other)
                sub[2] = sub[2] == 4 ? 5 : 4;
        }
        std::vector<uint8_t> reply{kIac, kSb, 44, static_cast<uint8_t>(sub[1] + 100)};
        reply.insert(reply.end(), sub.begin() + 2, sub.end());
        reply.push_back(kIac);
        reply.push_back(kSe);
        Send(fd, reply);
    }

    const Parity parity_;
    const bool refuse_com_port_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<uint8_t> data_;
    std::vector<uint8_t> reply_;
    std::thread server_;
};

}  // namespace trelkon::testing
