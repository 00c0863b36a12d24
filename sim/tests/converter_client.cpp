/*
 * Test client that talks to a converter through a TCP data connection and a UDP socket for control
 * commands. Before each address byte the client sends PPR3, and before each frame PPR4; a send
 * fails if that command gets no answer. Reads collect TCP bytes until the requested count is in or
 * one shared deadline passes.
 */
#include "converter_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace simtest {
namespace {

sockaddr_in Addr(const std::string& ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// Milliseconds left until the deadline, never negative, so once the deadline has passed, poll
// returns at once.
int Remaining(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

ConverterClient::ConverterClient(const std::string& ip, uint16_t tcpPort, uint16_t controlPort) {
    tcp_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    udp_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto data = Addr(ip, tcpPort);
    const auto control = Addr(ip, controlPort);
    // If either connect fails, both sockets are closed and the constructor throws.
    if (connect(tcp_, reinterpret_cast<const sockaddr*>(&data), sizeof data) != 0 ||
        connect(udp_, reinterpret_cast<const sockaddr*>(&control), sizeof control) != 0) {
        close(tcp_);
        close(udp_);
        throw std::runtime_error("cannot reach the converter at " + ip);
    }
}

ConverterClient::~ConverterClient() {
    close(tcp_);
    close(udp_);
}

std::optional<uint8_t> ConverterClient::Command(const std::string& command, milliseconds timeout) {
    // A short send counts as a failure.
    if (send(udp_, command.data(), command.size(), 0) != static_cast<ssize_t>(command.size())) {
        return std::nullopt;
    }
    pollfd p{udp_, POLLIN, 0};
    // No datagram within the timeout, or a poll error, means no answer.
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
        return std::nullopt;
    }
    uint8_t answer[16];
    // Only a one-byte datagram is an answer; anything longer gives none.
    if (recv(udp_, answer, sizeof answer, 0) != 1) {
        return std::nullopt;
    }
    return answer[0];
}

bool ConverterClient::SetParity(bool mark) {
    // Success only means the converter answered; the answer byte is not checked.
    return Command(mark ? "PPR3" : "PPR4").has_value();
}

bool ConverterClient::SendRaw(const Bytes& bytes) {
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
    return send(tcp_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

bool ConverterClient::SendAddress(uint8_t address) {
    return SetParity(true) && SendRaw({address});
}

bool ConverterClient::SendFrameBytes(const Bytes& bytes) {
    return SetParity(false) && SendRaw(bytes);
}

Bytes ConverterClient::Read(size_t n, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes out;
    while (out.size() < n) {
        pollfd p{tcp_, POLLIN, 0};
        // The deadline covers the whole call, so a short result means time ran out or the
        // connection ended.
        if (poll(&p, 1, Remaining(deadline)) != 1) {
            break;
        }
        uint8_t buf[256];
        // Never asks for more than is still missing, so bytes beyond n stay queued for the next
        // Read.
        const ssize_t got = recv(tcp_, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

bool ConverterClient::Closed(milliseconds timeout) {
    pollfd p{tcp_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    uint8_t b;
    // Peeks so that a waiting byte stays for Read; only a zero-length result, the peer's orderly
    // close, counts as closed.
    return recv(tcp_, &b, 1, MSG_PEEK) == 0;
}

}  // namespace simtest
