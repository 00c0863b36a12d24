// The serial device seam on the real POSIX calls.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

#include "serial_device.h"

namespace trelkon {
namespace {

// Each method forwards one call of the SerialDevice seam to its POSIX counterpart and returns that
// result unchanged, so failures surface the way the system calls report them, as -1 with errno
// set.
class PosixDevice final : public SerialDevice {
  public:
    int Open(const char* path, int flags) override { return ::open(path, flags); }
    int Close(int fd) override { return ::close(fd); }
    // Takes an exclusive lock without blocking. If another descriptor already holds it, the call
    // fails with EWOULDBLOCK instead of waiting. The kernel lists this lock as FLOCK in fdinfo.
    int Lock(int fd) override { return ::flock(fd, LOCK_EX | LOCK_NB); }
    // TIOCEXCL makes further opens of the tty fail for unprivileged processes until TIOCNXCL
    // clears it.
    int SetExclusive(int fd) override { return ::ioctl(fd, TIOCEXCL); }
    int ClearExclusive(int fd) override { return ::ioctl(fd, TIOCNXCL); }
    int GetAttr(int fd, termios* settings) override { return ::tcgetattr(fd, settings); }
    int SetAttr(int fd, const termios* settings) override {
        // TCSANOW applies the settings at once, without waiting for queued output to drain.
        return ::tcsetattr(fd, TCSANOW, settings);
    }
    // Sets only the modem line bits passed in, leaving the others as they are. ClearModemBits
    // clears them the same way.
    int SetModemBits(int fd, int bits) override { return ::ioctl(fd, TIOCMBIS, &bits); }
    int ClearModemBits(int fd, int bits) override { return ::ioctl(fd, TIOCMBIC, &bits); }
    int SetRs485(int fd, const serial_rs485* mode) override {
        return ::ioctl(fd, TIOCSRS485, mode);
    }
    int GetRs485(int fd, serial_rs485* mode) override { return ::ioctl(fd, TIOCGRS485, mode); }
    int Flush(int fd, int queue) override { return ::tcflush(fd, queue); }
    // Reports the bytes still waiting in the output queue. InputQueued reports the bytes waiting
    // to be read.
    int OutputQueued(int fd, int* count) override { return ::ioctl(fd, TIOCOUTQ, count); }
    int InputQueued(int fd, int* count) override { return ::ioctl(fd, FIONREAD, count); }
    ssize_t Write(int fd, const void* bytes, size_t n) override { return ::write(fd, bytes, n); }
    ssize_t Read(int fd, void* bytes, size_t n) override { return ::read(fd, bytes, n); }
    // Polls this one descriptor. revents is copied out even on a timeout or an error.
    int Poll(int fd, short events, int timeout_ms, short* revents) override {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, timeout_ms);
        *revents = entry.revents;
        return ready;
    }
    Clock::time_point Now() override { return Clock::now(); }
    void SleepFor(Clock::duration duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

// Creates one stateless device on the first call and hands the same instance to every caller.
std::shared_ptr<SerialDevice> PosixSerialDevice() {
    static const auto device = std::make_shared<PosixDevice>();
    return device;
}

}  // namespace trelkon
