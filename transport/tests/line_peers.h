// The far end of each kind of link, as the terminals' side sees it: the bytes that reached the
// line with the ninth bit they had there, bytes put onto the line, and going away.
#pragma once

#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "byte_link.h"
#include "fake_converter.h"
#include "fake_rfc2217_server.h"
#include "fake_serial_device.h"
#include "link_factory.h"
#include "trelkon/interfaces.h"

namespace trelkon::testing {

using LineBytes = std::vector<uint8_t>;

class LinePeer {
  public:
    virtual ~LinePeer() = default;
    virtual LinkKind kind() const = 0;
    // What the link opens to reach this peer.
    virtual LinkTarget Target() const = 0;
    // Takes the connection the link made, where there is one to take.
    virtual bool Accept() { return true; }
    // The next n bytes that reached the line; fewer when they do not come within 5 s.
    virtual std::vector<WireByte> Take(size_t n) = 0;
    // Bytes onto the line toward the link, in one piece.
    virtual void Push(const LineBytes& bytes) = 0;
    // The line goes away: the adapter is unplugged, the server closes the connection.
    virtual void HangUp() = 0;
};

// A pseudo-terminal standing in for serial port 41. The ninth bit shows in the settings the
// link gave the port, which the master shares.
class PtyPeer final : public LinePeer {
  public:
    static constexpr long kPort = 41;
    PtyPeer() {
        char name[128];
        int slave = -1;
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("pty");
        close(slave);
        setenv("VKTM_COM41", name, 1);
    }
    ~PtyPeer() override {
        unsetenv("VKTM_COM41");
        HangUp();
    }
    LinkKind kind() const override { return LinkKind::Serial; }
    LinkTarget Target() const override {
        LinkTarget target;
        target.port = kPort;
        return target;
    }
    std::vector<WireByte> Take(size_t n) override {
        std::vector<WireByte> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            uint8_t chunk[256];
            const ssize_t r = read(master_, chunk, std::min(sizeof chunk, n - got.size()));
            termios t{};
            tcgetattr(master_, &t);
            for (ssize_t i = 0; i < r; ++i)
                got.push_back({chunk[i], (t.c_cflag & PARODD) ? "mark" : "space"});
        }
        return got;
    }
    void Push(const LineBytes& bytes) override {
        if (write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            throw std::runtime_error("pty write");
    }
    void HangUp() override {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
};

// The converter has no line of its own here: a byte's ninth bit is the parity of the last
// command the converter answered.
class ConverterPeer final : public LinePeer {
  public:
    LinkKind kind() const override { return LinkKind::Converter; }
    LinkTarget Target() const override {
        LinkTarget target;
        target.address = converter_.address();
        target.tcp_port = converter_.tcp_port();
        return target;
    }
    bool Accept() override { return converter_.Accept(); }
    std::vector<WireByte> Take(size_t n) override {
        const LineBytes bytes = converter_.Receive(n);
        const auto commands = converter_.commands();
        const std::string parity = commands.empty()            ? "none"
                                   : commands.back() == "PPR3" ? "mark"
                                                               : "space";
        std::vector<WireByte> got;
        for (uint8_t b : bytes)
            got.push_back({b, parity});
        return got;
    }
    void Push(const LineBytes& bytes) override { converter_.Send(bytes); }
    void HangUp() override { converter_.CloseData(); }

  private:
    FakeConverter converter_;
};

class Rfc2217Peer final : public LinePeer {
  public:
    LinkKind kind() const override { return LinkKind::Rfc2217; }
    LinkTarget Target() const override {
        LinkTarget target;
        target.address = "127.0.0.1";
        target.tcp_port = server_.port() | IPPORT_RFC2217;
        return target;
    }
    std::vector<WireByte> Take(size_t n) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (server_.data().size() < taken_ + n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const LineBytes data = server_.data();
        const LineBytes parity = server_.data_parity();
        std::vector<WireByte> got;
        for (; taken_ < data.size() && got.size() < n; ++taken_) {
            got.push_back({data[taken_], parity[taken_] == 4   ? "mark"
                                         : parity[taken_] == 5 ? "space"
                                                               : "none"});
        }
        return got;
    }
    void Push(const LineBytes& bytes) override { server_.Push(bytes); }
    void HangUp() override { server_.HangUp(); }

  private:
    FakeRfc2217Server server_{FakeRfc2217Server::Parity::Acknowledged};
    size_t taken_ = 0;
};

}  // namespace trelkon::testing
