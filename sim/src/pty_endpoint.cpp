/*
 * Serves the simulated line through a pseudo-terminal. The constructor opens the master, keeps the
 * slave open in raw mode and starts a thread running Run. Run polls a waker and the master. It
 * passes the console's bytes to the line through OnInput, and it flushes due answers through the
 * PtyWriter. OnInput reads the console's current termios so the line learns the mark parity and
 * baud rate in force. Stop wakes and joins the thread, and only after that does the destructor
 * close the descriptors.
 */
#include "sim/pty_endpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

#include "baud_rates.h"
#include "output_queue.h"
#include "poll_wait.h"
#include "pty_writer.h"
#include "translated.h"
#include "waker.h"

namespace vktm::sim {

// Built in the constructor before the thread starts, so Run always finds the waker, queue and
// writer complete.
struct PtyEndpoint::Loop {
    Loop(std::chrono::nanoseconds byteTime, int masterFd, int slaveFd, PtyWriter::Note note)
        : queue(byteTime), writer(masterFd, slaveFd, std::move(note)) {}
    Waker waker;
    OutputQueue queue;
    PtyWriter writer;
};

namespace {

[[noreturn]] void Fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyEndpoint::PtyEndpoint(std::shared_ptr<Line> line) : line_(std::move(line)) {
    const int onlyBaud = line_->Config().onlyBaud;
    // An --only-baud rate that has no termios speed code is refused before any descriptor is
    // opened.
    if (onlyBaud != 0 && !SpeedCode(onlyBaud)) {
        throw std::invalid_argument(TextFormat(_("no serial port runs at %d baud"), onlyBaud));
    }
    masterFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (masterFd_ < 0) {
        Fail("posix_openpt");
    }
    try {
        char name[128];
        if (grantpt(masterFd_) != 0 || unlockpt(masterFd_) != 0 ||
            ptsname_r(masterFd_, name, sizeof name) != 0) {
            Fail("pseudo-terminal set-up");
        }
        slavePath_ = name;
        if (fcntl(masterFd_, F_SETFL, fcntl(masterFd_, F_GETFL) | O_NONBLOCK) != 0) {
            Fail("fcntl");
        }
        // The slave held open here is the descriptor PtyWriter reads and changes settings through.
        // It also keeps a slave open whether or not a console has one.
        slaveHoldFd_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (slaveHoldFd_ < 0) {
            Fail("open slave");
        }
        termios t{};
        if (tcgetattr(slaveHoldFd_, &t) != 0) {
            Fail("tcgetattr");
        }
        // Raw mode passes bytes through without line editing or translation until the console sets
        // up its own port.
        cfmakeraw(&t);
        if (tcsetattr(slaveHoldFd_, TCSANOW, &t) != 0) {
            Fail("tcsetattr");
        }
        loop_ = std::make_unique<Loop>(
            line_->ByteTime(), masterFd_, slaveHoldFd_, [this](const std::string& note) {
                line_->Trace({std::chrono::system_clock::now(), TraceEvent::Kind::Note, {}, note});
            });
    } catch (...) {
        if (slaveHoldFd_ >= 0) {
            close(slaveHoldFd_);
        }
        close(masterFd_);
        throw;
    }
    // The thread starts last, once every member it uses is in place.
    thread_ = std::thread([this] { Run(); });
}

PtyEndpoint::~PtyEndpoint() {
    Stop();
    // The thread has been joined by now, so it can no longer use these descriptors.
    close(slaveHoldFd_);
    close(masterFd_);
}

void PtyEndpoint::Stop() {
    // The joinable check makes a second Stop, such as the one in the destructor after an explicit
    // call, do nothing.
    if (thread_.joinable()) {
        stop_ = true;
        loop_->waker.Wake();
        thread_.join();
    }
}

void PtyEndpoint::OnInput() {
    uint8_t buf[512];
    const ssize_t n = read(masterFd_, buf, sizeof buf);
    // The master is nonblocking, so a read with nothing to take, or a failed read, simply leaves
    // the queue unchanged.
    if (n <= 0) {
        return;
    }
    // The console's settings as they are now: it drains its output before changing them.
    // The kernel drops PARENB on a pseudo-terminal but keeps PARODD and CMSPAR.
    termios t{};
    const bool known = tcgetattr(masterFd_, &t) == 0;
    // Mark parity shows as CMSPAR together with PARODD. If tcgetattr fails, mark is false and baud
    // stays empty.
    const bool mark = known && (t.c_cflag & CMSPAR) && (t.c_cflag & PARODD);
    std::optional<int> baud;
    if (known) {
        baud = BaudOf(cfgetospeed(&t));
    }
    // PARMRK is restored before the new request reaches the line, so its answers are written under
    // the console's own settings.
    loop_->writer.ConsoleSent();
    loop_->queue.Add(line_->Receive(std::span<const uint8_t>(buf, static_cast<size_t>(n)), mark,
                                    Clock::now(), baud));
}

void PtyEndpoint::Run() {
    // Paced bytes leave on their due time, not up to the default 50 µs timer slack later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    auto write = [this](std::span<const uint8_t> bytes, Arrival arrival) {
        line_->Trace({std::chrono::system_clock::now(), TraceEvent::Kind::Out,
                      std::vector<uint8_t>(bytes.begin(), bytes.end()),
                      arrival == Arrival::Echo    ? "echo"
                      : arrival == Arrival::Noise ? "as framing noise, FF 00 before each"
                                                  : ""});
        if (!loop_->writer.Write(bytes, arrival)) {
            line_->Trace({std::chrono::system_clock::now(),
                          TraceEvent::Kind::Note,
                          {},
                          "pseudo-terminal full, bytes lost"});
        }
        return true;  // the line stays; a later answer may get through
    };
    auto drop = [] {};  // a serial line has no connection to drop: the answer is just lost

    while (!stop_) {
        pollfd fds[2] = {{loop_->waker.Fd(), POLLIN, 0}, {masterFd_, POLLIN, 0}};
        // EINTR just goes round again. Any other poll error ends the thread.
        if (PollUntil(fds, 2, loop_->queue.NextDue()) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents) {
            loop_->waker.Drain();
        }
        if (fds[1].revents & POLLIN) {
            OnInput();
        } else if (fds[1].revents & (POLLHUP | POLLERR)) {
            // No slave open (cannot happen while we hold one): wait instead of spinning.
            pollfd w{loop_->waker.Fd(), POLLIN, 0};
            poll(&w, 1, 20);
        }
        // This runs on every pass, including a plain timeout, because that is how paced bytes
        // reach their due time.
        loop_->queue.Flush(Clock::now(), write, drop);
    }
}

}  // namespace vktm::sim
