/*
 * Polls one socket, and the interrupt descriptor too when stoppable. It loops over EINTR and
 * recomputes the remaining time each round, until the socket is ready, the deadline passes, a stop
 * arrives or poll fails.
 */
#include "socket_wait.h"

#include <poll.h>

#include <cerrno>

#include "runtime/interrupt.h"

namespace trelkon {

Waited WaitOn(int fd, short events, SteadyClock::time_point deadline, bool stoppable) {
    // poll() skips an entry with a negative descriptor.
    pollfd set[2] = {{fd, events, 0}, {stoppable ? InterruptFd() : -1, POLLIN, 0}};
    for (;;) {
        if (stoppable && InterruptRequested())
            return Waited::Stopped;
        const auto now = SteadyClock::now();
        if (now >= deadline)
            return Waited::TimedOut;
        const int ready = ::poll(set, 2, RemainingMs(now, deadline));
        if (ready < 0 && errno != EINTR)
            return Waited::Failed;
        // This is checked before `ready`, so a stop wins when both descriptors fire in the same
        // poll.
        if (set[1].revents != 0)
            return Waited::Stopped;
        if (ready > 0)
            return Waited::Ready;
    }
}

}  // namespace trelkon
