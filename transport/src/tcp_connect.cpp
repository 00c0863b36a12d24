/*
 * Turns an IPv4 text address into a socket address and opens a non-blocking TCP connection under a
 * deadline. ConnectTcp makes the socket and hands it to ConnectWithin, which starts the connect,
 * waits stoppably for writability and then reads SO_ERROR for the outcome. On any result but Ready
 * the descriptor is closed and only the reason is returned.
 */
#include "tcp_connect.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "open_files_limit.h"
#include "runtime/interrupt.h"

namespace trelkon {
namespace {

Waited ConnectWithin(int fd, const sockaddr_in& to, SteadyClock::time_point deadline) {
    // Even an immediate success honours a stop request already pending, so a stopped open never
    // returns a live connection.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
        return InterruptRequested() ? Waited::Stopped : Waited::Ready;
    if (errno != EINPROGRESS && errno != EINTR)
        return Waited::Failed;
    const Waited waited = WaitOn(fd, POLLOUT, deadline, true);
    if (waited != Waited::Ready)
        return waited;
    int error = 0;
    socklen_t length = sizeof error;
    // A refused connect also makes the socket writable, so SO_ERROR is what tells success from
    // failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return Waited::Failed;
    return Waited::Ready;
}

}  // namespace

std::optional<sockaddr_in> Ipv4Endpoint(const std::string& address, uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1)
        return std::nullopt;
    return to;
}

TcpConnection ConnectTcp(const sockaddr_in& to, int timeout_ms) {
    TcpConnection c;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        c.no_socket = true;
        c.limit = OpenFilesLimitText(errno);
        return c;
    }
    c.waited = ConnectWithin(fd, to, SteadyClock::now() + std::chrono::milliseconds(timeout_ms));
    if (c.waited != Waited::Ready) {
        ::close(fd);
        return c;
    }
    // This runs only on a connected socket, and its result is not needed for the connection to be
    // used.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c.fd = fd;
    return c;
}

}  // namespace trelkon
