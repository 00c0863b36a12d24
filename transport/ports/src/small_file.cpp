/*
 * Reads a file into memory only when it is a regular file no larger than the limit, and turns each
 * refusal into a SmallFile whose problem is one short phrase. The path is checked with stat before
 * it is opened, opened non-blocking, and checked again with fstat on the descriptor. The read loop
 * then enforces the limit on the bytes actually read. On success, problem stays empty and bytes
 * holds the whole content.
 */
#include "small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trelkon {
namespace {

std::string NotRegular(mode_t mode) {
    const char* what = S_ISDIR(mode)                    ? "a folder"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                       : S_ISFIFO(mode)                 ? "a pipe"
                       : S_ISSOCK(mode)                 ? "a socket"
                                                        : "of another kind";
    return std::string("is ") + what + ", not a regular file";
}

std::string TooLarge(size_t limit) {
    // The limit is shown in whole mebibytes by shifting right 20 bits: 1 << 20 prints "1 MB", and
    // any limit below 1 MiB prints "0 MB".
    return "is larger than " + std::to_string(limit >> 20) + " MB";
}

SmallFile Failed(int error, bool looked = false) {
    SmallFile file;
    // Only a failed stat (looked false) can mark the file absent. An error after the name was
    // found, even ENOENT, is a problem but not absence.
    file.absent = !looked && (error == ENOENT || error == ENOTDIR || error == EACCES);
    file.problem = std::string("cannot be read: ") + std::strerror(error);
    return file;
}

SmallFile Problem(std::string problem) {
    SmallFile file;
    file.problem = std::move(problem);
    return file;
}

}  // namespace

SmallFile ReadSmallFile(const std::string& path, size_t limit) {
    // Looked at before it is opened: opening a pipe waits for a writer, a device may act.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return Failed(errno);
    if (!S_ISREG(st.st_mode))
        return Problem(NotRegular(st.st_mode));
    if (static_cast<unsigned long long>(st.st_size) > limit)
        return Problem(TooLarge(limit));
    // Non-blocking, in case it was swapped for a pipe since; looked at again once open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return Failed(errno, true);
    SmallFile file;
    if (::fstat(fd, &st) != 0) {
        // Assigning the result of Failed replaces the whole SmallFile, so no partial bytes survive
        // beside the problem.
        file = Failed(errno, true);
    } else if (!S_ISREG(st.st_mode)) {
        file.problem = NotRegular(st.st_mode);
    } else {
        // The bound holds however the file grows while it is read.
        char chunk[16 * 1024];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                file = Failed(errno, true);
                break;
            }
            if (got == 0)
                break;
            // This catches a file that grew after stat. For example, a 1 MiB limit with 1,040,000
            // bytes held and a 16,384-byte chunk gives 1,056,384, which is over the limit, so
            // everything read so far is dropped.
            if (file.bytes.size() + static_cast<size_t>(got) > limit) {
                file = Problem(TooLarge(limit));
                break;
            }
            file.bytes.append(chunk, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return file;
}

}  // namespace trelkon
