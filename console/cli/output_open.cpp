/*
 * Opens the file a run appends its output to, waiting for a reader when the path is a FIFO.
 * OpenOutputFile retries a non-blocking open every 50 ms for as long as WaitsForReader sees ENXIO
 * on a FIFO. It says once on standard error that it is waiting, and gives up on a stop request or
 * at the deadline. Once the file is open, it turns O_NONBLOCK off again and wraps the descriptor
 * in a stdio stream.
 */
#include "output_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "translated.h"

namespace {

constexpr auto kReaderPoll = std::chrono::milliseconds(50);

// A non-blocking open of a FIFO for writing fails at once with ENXIO while no one reads it,
// where a blocking one would hang unseen and deaf to Ctrl-C.
bool WaitsForReader(const std::string& path, int error) {
    struct stat st {};
    return error == ENXIO && stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

}  // namespace

FILE* OpenOutputFile(const std::string& path, const std::function<bool()>& stopped) {
    // The deadline is fixed before the first try, so it bounds the whole wait rather than each
    // retry: 600 s at 50 ms a round is at most about 12000 tries.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::seconds(kFifoReaderWaitSeconds);
    bool told = false;
    int fd = -1;
    for (;;) {
        // O_CREAT makes a missing path a regular file (0666 less the umask). O_NONBLOCK is what
        // turns a FIFO with no reader into ENXIO instead of a hang.
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0)
            break;
        // errno is saved at once, since the stat inside WaitsForReader may change it before
        // strerror reads it.
        const int error = errno;
        if (!WaitsForReader(path, error)) {
            std::fprintf(stderr, _("vktm: cannot open %s: %s\n"), path.c_str(),
                         std::strerror(error));
            return nullptr;
        }
        // `told` keeps the waiting notice to a single line, however many retries follow.
        if (!told) {
            std::fprintf(stderr, _("vktm: %s is a FIFO: waiting for a reader (at most %d s)\n"),
                         path.c_str(), kFifoReaderWaitSeconds);
            told = true;
        }
        // `stopped` is polled once per try, so a stop request is seen within about one 50 ms
        // sleep.
        if (stopped()) {
            std::fprintf(stderr, _("vktm: stopped waiting for a reader of %s\n"), path.c_str());
            return nullptr;
        }
        if (std::chrono::steady_clock::now() >= until) {
            std::fprintf(stderr, _("vktm: no reader of %s came within %d s\n"), path.c_str(),
                         kFifoReaderWaitSeconds);
            return nullptr;
        }
        std::this_thread::sleep_for(kReaderPoll);
    }
    // Every write must go whole, as to a regular file.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        std::fprintf(stderr, _("vktm: cannot open %s: %s\n"), path.c_str(), std::strerror(errno));
        close(fd);
        return nullptr;
    }
    // If fdopen fails, no stream owns the descriptor, so it is closed here and the nullptr in
    // `file` is returned.
    FILE* file = fdopen(fd, "a");
    if (!file) {
        std::fprintf(stderr, _("vktm: cannot open %s: %s\n"), path.c_str(), std::strerror(errno));
        close(fd);
    }
    return file;
}
