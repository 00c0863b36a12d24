// The operating-system calls a serial port makes, behind one seam so tests can put a recording
// device in its place. Time belongs to the seam too: the parity margin then runs without
// real waits.
#pragma once

#include <linux/serial.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace trelkon {

class SerialDevice {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~SerialDevice() = default;

    // Each call returns what its POSIX namesake returns: -1 with errno set on failure.
    virtual int Open(const char* path, int flags) = 0;
    virtual int Close(int fd) = 0;
    virtual int Lock(int fd) = 0;            // flock LOCK_EX | LOCK_NB, released by Close
    virtual int SetExclusive(int fd) = 0;    // ioctl TIOCEXCL
    virtual int ClearExclusive(int fd) = 0;  // ioctl TIOCNXCL
    virtual int GetAttr(int fd, termios* settings) = 0;
    virtual int SetAttr(int fd, const termios* settings) = 0;    // tcsetattr, TCSANOW
    virtual int SetModemBits(int fd, int bits) = 0;              // ioctl TIOCMBIS
    virtual int ClearModemBits(int fd, int bits) = 0;            // ioctl TIOCMBIC
    virtual int SetRs485(int fd, const serial_rs485* mode) = 0;  // ioctl TIOCSRS485
    virtual int GetRs485(int fd, serial_rs485* mode) = 0;        // ioctl TIOCGRS485
    virtual int Flush(int fd, int queue) = 0;                    // tcflush
    virtual int OutputQueued(int fd, int* count) = 0;            // ioctl TIOCOUTQ
    virtual int InputQueued(int fd, int* count) = 0;             // ioctl FIONREAD
    virtual ssize_t Write(int fd, const void* bytes, size_t n) = 0;
    virtual ssize_t Read(int fd, void* bytes, size_t n) = 0;
    // poll() on one descriptor; the events seen are stored in revents.
    virtual int Poll(int fd, short events, int timeout_ms, short* revents) = 0;
    virtual Clock::time_point Now() = 0;
    virtual void SleepFor(Clock::duration duration) = 0;
};

// The real calls. Stateless, so every port may share it.
std::shared_ptr<SerialDevice> PosixSerialDevice();

}  // namespace trelkon
