/*
 * Wraps a non-blocking pipe so another thread can wake a poll loop. The loop polls Fd(), Wake
 * writes one byte to the write end, and Drain reads until the pipe is empty so the next poll waits
 * again. The object owns both descriptors and cannot be copied.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace vktm::sim {

// A pipe that wakes an endpoint's poll loop from another thread.
class Waker {
  public:
    Waker() {
        if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe");
        }
    }
    ~Waker() {
        close(fds_[0]);
        close(fds_[1]);
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    int Fd() const { return fds_[0]; }
    void Wake() {
        const char c = 1;
        [[maybe_unused]] auto n = write(fds_[1], &c, 1);
    }
    void Drain() {
        char buf[64];
        while (read(fds_[0], buf, sizeof buf) > 0) {
        }
    }

  private:
    int fds_[2];
};

}  // namespace vktm::sim
