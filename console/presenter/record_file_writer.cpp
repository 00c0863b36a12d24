#include "record_file_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

RecordFileFailure Failure(const char* what, int error) {
    return {error, std::string(what) + "：" + std::strerror(error), 0};
}

// Where the next write to `fd` lands when it is a regular file: its end when it appends.
std::optional<off_t> FileEnd(int fd, bool& appends) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const int flags = fcntl(fd, F_GETFL);
    appends = flags >= 0 && (flags & O_APPEND) != 0;
    if (appends)
        return st.st_size;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? std::nullopt : std::optional<off_t>(at);
}

// The byte before `end` of the regular file `fd`; none when it cannot be read. A file opened
// for writing only is read through its /proc entry.
std::optional<char> ByteBefore(int fd, off_t end) {
    char c = 0;
    if (pread(fd, &c, 1, end - 1) == 1)
        return c;
    const int reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return std::nullopt;
    const bool read = pread(reader, &c, 1, end - 1) == 1;
    close(reader);
    return read ? std::optional<char>(c) : std::nullopt;
}

}  // namespace

RecordFileWriter::RecordFileWriter(std::string lineBreak) : lineBreak_(std::move(lineBreak)) {}

RecordFileWriter::~RecordFileWriter() {
    Close();
}

std::optional<RecordFileFailure> RecordFileWriter::Open(const std::string& path) {
    Close();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return Failure("无法打开文件", errno);
    fd_ = fd;
    owned_ = true;
    started_ = false;
    synced_.reset();
    return std::nullopt;
}

void RecordFileWriter::Use(int fd) {
    Close();
    fd_ = fd;
    started_ = false;
    synced_.reset();
}

std::optional<RecordFileFailure> RecordFileWriter::Write(std::string_view row,
                                                         std::string_view head) {
    if (fd_ < 0)
        return Failure("无法写入文件", EBADF);
    bool appends = false;
    const std::optional<off_t> end = FileEnd(fd_, appends);
    std::string whole;
    if (!started_) {
        // A file that already holds rows has its head; one whose last row was cut short
        // elsewhere keeps it on a line of its own.
        if (!end || *end == 0)
            whole = head;
        else if (const auto last = ByteBefore(fd_, *end); last && *last != '\n')
            whole = *last == '\r' ? "\n" : lineBreak_;
    }
    whole += row;
    for (size_t done = 0; done < whole.size();) {
        const ssize_t n = ::write(fd_, whole.data() + done, whole.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        RecordFileFailure failure = Failure("无法写入文件", n < 0 ? errno : EIO);
        if (end && done > 0)
            CutBack(failure, *end, appends);
        return failure;
    }
    if (end && !synced_)
        synced_ = end;
    started_ = true;
    return std::nullopt;
}

std::optional<RecordFileFailure> RecordFileWriter::Sync() {
    bool appends = false;
    const std::optional<off_t> end = fd_ < 0 ? std::nullopt : FileEnd(fd_, appends);
    if (!end)
        return std::nullopt;  // not a regular file: nothing to sync
    if (fsync(fd_) != 0) {
        // What went in since the last sync may not be on the disk: none of it is kept.
        RecordFileFailure failure = Failure("无法写入磁盘", errno);
        if (synced_ && *synced_ < *end)
            CutBack(failure, *synced_, appends);
        return failure;
    }
    synced_ = end;
    return std::nullopt;
}

void RecordFileWriter::CutBack(RecordFileFailure& failure, off_t to, bool appends) {
    if (ftruncate(fd_, to) == 0 && (appends || lseek(fd_, to, SEEK_SET) >= 0))
        return;
    failure.cutError = errno;
    failure.text += "，文件末尾的半行无法截去：" + std::string(std::strerror(errno));
}

std::optional<RecordFileFailure> RecordFileWriter::Close() {
    const int fd = fd_;
    const bool owned = owned_;
    fd_ = -1;
    owned_ = false;
    if (owned && close(fd) != 0)
        return Failure("无法写入文件", errno);
    return std::nullopt;
}
