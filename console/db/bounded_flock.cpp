/*
 * Polls flock without blocking until the lock is taken or the deadline passes. EINTR retries at
 * once, any other error returns at once, and a held lock is retried after a sleep of at most 20 ms
 * or the time left.
 */
#include "bounded_flock.h"

#include <sys/file.h>

#include <cerrno>
#include <thread>

int BoundedFlock(int fd, int operation, std::chrono::milliseconds wait) {
    // steady_clock is used so that a change to the wall clock cannot stretch or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (flock(fd, operation | LOCK_NB) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return errno;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return EWOULDBLOCK;
        // A holder releases within a record's booking or one file rewrite.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            std::chrono::milliseconds(20), deadline - now));
    }
}
