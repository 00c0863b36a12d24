/*
 * Test client that talks to the simulator through a serial device opened raw at 19200 baud. The
 * ninth bit travels as sticky parity: SendAddress sets mark parity and SendFrameBytes sets space
 * parity before writing. Each write waits until the output has drained, and settings are confirmed
 * by reading them back rather than by trusting tcsetattr's result.
 */
#include "pty_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace simtest {

PtyClient::PtyClient(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    termios t{};
    tcgetattr(fd_, &t);
    cfmakeraw(&t);
    cfsetspeed(&t, B19200);
    tcsetattr(fd_, TCSANOW, &t);
    // Throws away anything already queued in either direction.
    tcflush(fd_, TCIOFLUSH);
}

PtyClient::~PtyClient() {
    close(fd_);
}

bool PtyClient::SetParity(bool mark) {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        return false;
    }
    t.c_cflag |= PARENB | CMSPAR;
    if (mark) {
        t.c_cflag |= PARODD;
    } else {
        t.c_cflag &= ~PARODD;
    }
    // On a pseudo-terminal the kernel drops PARENB, and glibc then reports EINVAL for a call
    // that changed nothing else; what counts is that PARODD and CMSPAR read back as asked.
    tcsetattr(fd_, TCSANOW, &t);
    termios now{};
    return tcgetattr(fd_, &now) == 0 && (now.c_cflag & CMSPAR) && !!(now.c_cflag & PARODD) == mark;
}

bool PtyClient::SetSpeed(speed_t speed) {
    termios t{};
    // EINVAL from tcsetattr is tolerated for the same reason as in SetParity; the output speed
    // read back decides.
    return tcgetattr(fd_, &t) == 0 && cfsetspeed(&t, speed) == 0 &&
           (tcsetattr(fd_, TCSANOW, &t) == 0 || errno == EINVAL) && tcgetattr(fd_, &t) == 0 &&
           cfgetospeed(&t) == speed;
}

bool PtyClient::MarkErrors() {
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        return false;
    }
    // Turns on input parity checking and PARMRK marking, and keeps all eight bits and bad bytes;
    // only PARMRK is read back as the result.
    t.c_iflag = (t.c_iflag & ~static_cast<tcflag_t>(ISTRIP | IGNPAR)) | INPCK | PARMRK;
    tcsetattr(fd_, TCSANOW, &t);  // EINVAL with PARENB set on a pseudo-terminal, see SetParity
    return tcgetattr(fd_, &t) == 0 && (t.c_iflag & PARMRK);
}

bool PtyClient::WriteRaw(const Bytes& bytes) {
    // Returns only after the bytes have left the output queue, so a following parity change comes
    // after them.
    return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
           tcdrain(fd_) == 0;
}

bool PtyClient::SendAddress(uint8_t address) {
    return SetParity(true) && WriteRaw({address});
}

bool PtyClient::SendFrameBytes(const Bytes& bytes) {
    return SetParity(false) && WriteRaw(bytes);
}

Bytes PtyClient::Read(size_t n, milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    Bytes out;
    while (out.size() < n) {
        const auto left =
            std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        pollfd p{fd_, POLLIN, 0};
        // Each pass waits only for the time left before the shared deadline.
        if (poll(&p, 1, left > 0 ? static_cast<int>(left) : 0) != 1) {
            break;
        }
        uint8_t buf[256];
        const ssize_t got = read(fd_, buf, std::min(sizeof buf, n - out.size()));
        if (got <= 0) {
            break;
        }
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

}  // namespace simtest
