/*
 * Sends a byte group on a non-blocking socket under one deadline fixed before the first send, so
 * repeated waits cannot stretch it. Partial sends advance the offset, EAGAIN waits for room, and a
 * broken pipe or reset marks the peer closed.
 */
#include "socket_send.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "deadline.h"
#include "socket_wait.h"

namespace trelkon {
namespace {

constexpr uint32_t kWriteMultiplierMs = 10;
constexpr uint32_t kWriteConstantMs = 100;

}  // namespace

SocketSent SendWithin(int fd, const uint8_t* bytes, size_t n) {
    // For example, 20 bytes get 10*20+100 = 300 ms. The product is taken in 64 bits, so a large n
    // cannot overflow it.
    const auto deadline =
        AddMs(SteadyClock::now(), uint64_t{kWriteMultiplierMs} * n + kWriteConstantMs);
    SocketSent sent;
    while (fd >= 0 && sent.done < n) {
        const ssize_t got =
            ::send(fd, bytes + sent.done, n - sent.done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (got > 0) {
            sent.done += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == EAGAIN) {
            // The wait is not stoppable, so a stop request never cuts a send under way.
            if (WaitOn(fd, POLLOUT, deadline, false) == Waited::Ready)
                continue;
        } else if (got < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            sent.peer_closed = true;
        }
        break;
    }
    return sent;
}

}  // namespace trelkon
