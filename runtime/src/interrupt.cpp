#include "runtime/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> requested{false};

// A pipe made before main: a handler can then write to it without making anything. The byte
// stays unread until ClearInterrupt, so the read end stays readable for every poll.
struct WakePipe {
    int fds[2] = {-1, -1};
    WakePipe() {
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            fds[0] = fds[1] = -1;
    }
} wake;

}  // namespace

void RequestInterrupt() noexcept {
    if (requested.exchange(true))
        return;
    const int saved = errno;
    if (wake.fds[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(wake.fds[1], &byte, 1);
    }
    errno = saved;
}

bool InterruptRequested() noexcept {
    return requested.load();
}

int InterruptFd() noexcept {
    return wake.fds[0];
}

void ClearInterrupt() noexcept {
    if (!requested.exchange(false))
        return;
    char bytes[16];
    while (wake.fds[0] >= 0 && read(wake.fds[0], bytes, sizeof bytes) > 0) {
    }
}
