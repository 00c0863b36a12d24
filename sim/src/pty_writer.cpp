#include "pty_writer.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "sim/clock.h"

namespace vktm::sim {
namespace {

// Taking in bytes is a matter of microseconds; this long means nobody reads the slave.
constexpr auto kSettleLimit = std::chrono::milliseconds(20);

size_t Unread(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

bool PtyWriter::SetIflag(termios t, tcflag_t iflag) {
    t.c_iflag = iflag;
    // The kernel has already dropped PARENB from what tcgetattr gave, so nothing else changes.
    if (tcsetattr(slave_, TCSANOW, &t) != 0) {
        note_("cannot change PARMRK on the pseudo-terminal");
        return false;
    }
    return true;
}

void PtyWriter::Settle() {
    if (unsettled_ == 0) {
        return;
    }
    const auto deadline = Clock::now() + kSettleLimit;
    for (;;) {
        // With nothing unread, poll first lets the kernel hand on all its pending input; if
        // there is still nothing, the console has read it all.
        pollfd p{slave_, POLLIN, 0};
        if (poll(&p, 1, 0) == 0 || !(p.revents & POLLIN)) {
            break;
        }
        // The console only lowers this count by reading: at the mark, everything is in.
        if (Unread(slave_) >= unreadBefore_ + unsettled_) {
            break;
        }
        if (stalled_ || Clock::now() > deadline) {
            if (!stalled_) {
                note_("pseudo-terminal not read: noise may reach the console with FF doubled");
            }
            stalled_ = true;
            unsettled_ = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    stalled_ = false;
    unsettled_ = 0;
}

bool PtyWriter::Put(std::span<const uint8_t> wire) {
    if (unsettled_ == 0) {
        unreadBefore_ = Unread(slave_);
    }
    termios t{};
    const bool doubled = tcgetattr(slave_, &t) == 0 && (t.c_iflag & PARMRK);
    const ssize_t n = ::write(master_, wire.data(), wire.size());
    if (n <= 0) {
        return false;
    }
    unsettled_ += static_cast<size_t>(n);
    if (doubled) {
        unsettled_ += static_cast<size_t>(std::count(wire.begin(), wire.begin() + n, 0xFF));
    }
    return static_cast<size_t>(n) == wire.size();
}

bool PtyWriter::Write(std::span<const uint8_t> bytes, Arrival arrival) {
    if (arrival != Arrival::Noise) {
        Restore();
        return Put(bytes);
    }
    termios t{};
    if (!cleared_ && tcgetattr(slave_, &t) == 0 && (t.c_iflag & PARMRK)) {
        Settle();
        if (tcgetattr(slave_, &t) == 0 && (t.c_iflag & PARMRK)) {
            clearedIflag_ = t.c_iflag & ~static_cast<tcflag_t>(PARMRK);
            cleared_ = SetIflag(t, clearedIflag_);
        }
    }
    std::vector<uint8_t> wire;
    wire.reserve(bytes.size() * 3);
    for (uint8_t b : bytes) {
        wire.insert(wire.end(), {0xFF, 0x00, b});
    }
    return Put(wire);
}

void PtyWriter::Restore() {
    if (!cleared_) {
        return;
    }
    Settle();
    cleared_ = false;
    // Unless the console has set up its port anew meanwhile (then its own settings stand).
    // A console that read its settings during the noise and wrote them back has the
    // cleared ones, and gets PARMRK back too.
    termios t{};
    if (tcgetattr(slave_, &t) == 0 && t.c_iflag == clearedIflag_) {
        SetIflag(t, clearedIflag_ | PARMRK);
    }
}

}  // namespace vktm::sim
