// Writing a byte group to a non-blocking socket within a bound that grows with its length: a
// peer that stops reading holds the link for a fraction of a second, not for ever.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelkon {

struct SocketSent {
    size_t done = 0;           // bytes the socket took
    bool peer_closed = false;  // the peer closed or reset the connection
};

// Sends n bytes on fd, waiting for room until the bound; stops at the first failure.
SocketSent SendWithin(int fd, const uint8_t* bytes, size_t n);

}  // namespace trelkon
