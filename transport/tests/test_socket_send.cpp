// The one write loop of both network links, on a real loopback TCP connection: a group larger
// than the socket buffers goes out whole while the peer reads, and a peer that reset the
// connection is told apart from one that is slow.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "socket_send.h"

namespace trelkon {
namespace {

// A connected pair on 127.0.0.1: `ours` non-blocking with a small send buffer, as a link's.
struct Connection {
    int ours = -1;
    int theirs = -1;

    Connection() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
            ::listen(listener, 1) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
            ::close(listener);
            return;
        }
        ours = ::socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;
        ::setsockopt(ours, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (::connect(ours, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0)
            theirs = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        ::fcntl(ours, F_SETFL, ::fcntl(ours, F_GETFL) | O_NONBLOCK);
    }
    ~Connection() {
        if (ours >= 0)
            ::close(ours);
        if (theirs >= 0)
            ::close(theirs);
    }
};

TEST(SocketSend, AGroupLargerThanTheBuffersGoesOutWholeWhileThePeerReads) {
    Connection c;
    ASSERT_GE(c.theirs, 0);
    std::vector<uint8_t> group(1 << 20);
    for (size_t i = 0; i < group.size(); ++i)
        group[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t chunk[4096];
        for (ssize_t got; (got = ::recv(c.theirs, chunk, sizeof chunk, 0)) > 0;)
            received.insert(received.end(), chunk, chunk + got);
    });
    const SocketSent sent = SendWithin(c.ours, group.data(), group.size());
    ::shutdown(c.ours, SHUT_WR);
    reader.join();
    EXPECT_EQ(sent.done, group.size());
    EXPECT_FALSE(sent.peer_closed);
    EXPECT_TRUE(received == group);
}

TEST(SocketSend, APeerThatResetTheConnectionIsSaidToHaveClosedIt) {
    Connection c;
    ASSERT_GE(c.theirs, 0);
    const linger reset{1, 0};  // closing sends a reset
    ::setsockopt(c.theirs, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(c.theirs);
    c.theirs = -1;
    pollfd hung{c.ours, POLLIN, 0};
    ASSERT_EQ(::poll(&hung, 1, 10000), 1);  // the reset has come
    const uint8_t bytes[] = {0x01, 0x02, 0x03};
    const SocketSent sent = SendWithin(c.ours, bytes, sizeof bytes);
    EXPECT_EQ(sent.done, 0u);
    EXPECT_TRUE(sent.peer_closed);
}

TEST(SocketSend, NoSocketSendsNothing) {
    const uint8_t bytes[] = {0x01};
    const SocketSent sent = SendWithin(-1, bytes, sizeof bytes);
    EXPECT_EQ(sent.done, 0u);
    EXPECT_FALSE(sent.peer_closed);
}

}  // namespace
}  // namespace trelkon
