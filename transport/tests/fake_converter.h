// A small network serial converter on a loopback address of its own (127.0.0.x, x random, so
// parallel test runs do not meet on the fixed control port 65535): it records the control
// commands and answers each with one byte, unless told to stay silent, and accepts the data
// connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace trelkon::testing {

// Holds two sockets on one random loopback address: a UDP control socket on port 65535, served by
// a background thread, and a TCP listener on a kernel-chosen port for the data connection. Control
// commands are recorded and counted under mutex_, and the data calls run on the test thread.
class FakeConverter {
  public:
    // When true, commands are still recorded but get no answer, so the answer count stops growing.
    std::atomic<bool> silent{false};
    std::atomic<uint8_t> answer{0x01};
    // The delay is read again for each command, so a test can change it while the server runs.
    std::atomic<int> answer_delay_ms{0};

    FakeConverter() {
        std::mt19937 pick(std::random_device{}());
        // Up to 50 random host parts from 2 to 254 are tried, and a failed bind moves on to the
        // next pick.
        for (int attempt = 0; attempt < 50 && control_ < 0; ++attempt) {
            address_ = "127.0.0." + std::to_string(std::uniform_int_distribution(2, 254)(pick));
            control_ = Bound(SOCK_DGRAM, 65535);
        }
        if (control_ < 0)
            throw std::runtime_error("no free loopback address for a converter");
        // Port 0 lets the kernel pick a free port on the same address, and getsockname reads it
        // back after listen.
        listener_ = Bound(SOCK_STREAM, 0);
        if (listener_ < 0 || listen(listener_, 4) != 0)
            throw std::runtime_error("listen");
        sockaddr_in self{};
        socklen_t length = sizeof self;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&self), &length);
        tcp_port_ = ntohs(self.sin_port);
        server_ = std::thread([this] { Serve(); });
    }

    ~FakeConverter() {
        // Serve checks stop_ after each 20 ms poll, so the join returns within about one slice
        // plus any answer delay in progress.
        stop_ = true;
        server_.join();
        for (int fd : {control_, listener_, data_}) {
            if (fd >= 0)
                close(fd);
        }
    }

    const std::string& address() const { return address_; }
    uint16_t tcp_port() const { return tcp_port_; }

    // A socket on this converter's address, bound but not listening: connects are refused.
    int BoundPortWithoutListener(uint16_t* port) const {
        // The caller owns the descriptor and closes it. While it stays open the port stays taken
        // with no listener.
        const int fd = Bound(SOCK_STREAM, 0);
        sockaddr_in self{};
        socklen_t length = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
        *port = ntohs(self.sin_port);
        return fd;
    }

    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        // A copy is returned under the lock, because the server thread appends concurrently.
        return commands_;
    }

    // Waits until `n` answers in all have gone out (loopback: they are then at the link).
    bool WaitAnswers(int n) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups. The call returns false after 60 s without n
        // answers.
        return answered_cv_.wait_for(lock, std::chrono::seconds(60),
                                     [&] { return answered_ >= n; });
    }

    // Takes the data connection the link has made.
    bool Accept() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return false;
        data_ = accept(listener_, nullptr, nullptr);
        return data_ >= 0;
    }
    void Send(const std::vector<uint8_t>& bytes) {
        // A short send throws, so a test never goes on with part of its bytes unsent.
        if (send(data_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("send");
        }
    }
    std::vector<uint8_t> Receive(size_t n) {
        std::vector<uint8_t> got;
        // Collects up to n bytes over several recv calls. A 5 s quiet spell, a close or an error
        // ends it early with what came, so callers compare the size.
        while (got.size() < n) {
            pollfd p{data_, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1)
                break;
            uint8_t chunk[256];
            // It never asks for more than is still missing, so bytes beyond n stay queued for the
            // next Receive.
            const ssize_t r = recv(data_, chunk, std::min(sizeof chunk, n - got.size()), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), chunk, chunk + r);
        }
        return got;
    }
    void CloseData() {
        close(data_);
        // Setting data_ to -1 keeps the destructor from closing the descriptor a second time.
        data_ = -1;
    }

  private:
    int Bound(int type, uint16_t port) const {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(port);
        inet_pton(AF_INET, address_.c_str(), &at.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;  // EADDRINUSE above all: the caller picks another address
    }

    void Serve() {
        while (!stop_) {
            pollfd p{control_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            // A datagram longer than 16 bytes is cut by recvfrom, and the record keeps its first n
            // bytes.
            char command[16];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(control_, command, sizeof command, 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            {
                std::lock_guard lock(mutex_);
                // Commands are recorded before the silent check, so a silent converter still logs
                // every command.
                commands_.emplace_back(command, static_cast<size_t>(n));
            }
            if (silent)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(answer_delay_ms.load()));
            const uint8_t reply = answer;
            // The one-byte reply goes back to the sender's own address and port, as taken from
            // recvfrom.
            sendto(control_, &reply, 1, 0, reinterpret_cast<sockaddr*>(&from), length);
            {
                std::lock_guard lock(mutex_);
                ++answered_;
            }
            answered_cv_.notify_all();
        }
    }

    std::string address_;
    uint16_t tcp_port_ = 0;
    int control_ = -1;
    int listener_ = -1;
    int data_ = -1;
    std::atomic<bool> stop_{false};
    // Guards commands_ and answered_, which the server thread writes and the test thread reads.
    std::mutex mutex_;
    std::vector<std::string> commands_;
    int answered_ = 0;
    std::condition_variable answered_cv_;
    std::thread server_;
};

}  // namespace trelkon::testing
