// Opening a TCP connection to a serial converter or a terminal server within a deadline. A
// stop request (runtime/interrupt.h) ends the wait as well.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "socket_wait.h"

namespace trelkon {

struct TcpConnection {
    int fd = -1;  // connected, non-blocking, with TCP_NODELAY; -1 when the connect failed
    Waited waited = Waited::Failed;  // Ready when connected
    bool no_socket = false;          // no descriptor could be had
    std::string limit;               // then the open-files limit, when that was the reason
};

// "A.B.C.D" and a port; empty when the text is no IPv4 address.
std::optional<sockaddr_in> Ipv4Endpoint(const std::string& address, uint16_t port);

// Connects within timeout_ms. Small sends go out at once (TCP_NODELAY): an address byte, a
// frame and a parity command are separate sends, none of which may wait for an ACK.
TcpConnection ConnectTcp(const sockaddr_in& to, int timeout_ms);

}  // namespace trelkon
