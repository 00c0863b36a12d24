#include "trade_outbox.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bounded_flock.h"
#include "error_trade_line_text.h"

namespace {

RecordFileFailure Failure(const char* what, int error) {
    return {error, std::string(what) + "：" + std::strerror(error), 0};
}

// The file at `path` open and locked, and still the file at `path` (a rewrite renames a new
// one over it); -1 and `failure` otherwise. A missing file is made when `flags` say O_CREAT,
// else -1 with ENOENT.
int OpenLocked(const std::string& path, int flags, int operation, RecordFileFailure& failure) {
    // A file replaced between the open and the lock is opened again; a few tries are plenty,
    // since only a drain replaces it and one drain runs at a time.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
        if (fd < 0) {
            failure = Failure("无法打开文件", errno);
            return -1;
        }
        if (const int error = BoundedFlock(fd, operation, TradeOutbox::kFileLockWait)) {
            close(fd);
            failure =
                Failure(error == EWOULDBLOCK ? "文件一直被另一个进程锁住" : "无法锁定文件", error);
            return -1;
        }
        struct stat opened {
        }, named{};
        if (fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            return fd;
        close(fd);
    }
    failure = Failure("文件不停地被替换", EAGAIN);
    return -1;
}

// Everything from `from` to the end of `fd`.
std::optional<RecordFileFailure> ReadFrom(int fd, off_t from, std::string& text) {
    char buffer[65536];
    for (off_t at = from;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n == 0)
            return std::nullopt;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Failure("无法读取文件", errno);
        }
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!line.empty())
            lines.emplace_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

TradeOutbox::TradeOutbox(std::string path) : path_(std::move(path)) {}

std::optional<RecordFileFailure> TradeOutbox::Append(
    const ErrorTradeRecord& record, std::string_view reason,
    const std::optional<LineLookup>& lookup) const {
    RecordFileFailure failure;
    const int fd = OpenLocked(path_, O_WRONLY | O_CREAT | O_APPEND, LOCK_EX, failure);
    if (fd < 0)
        return failure;
    std::optional<RecordFileFailure> result;
    {
        RecordFileWriter writer;
        writer.Use(fd);
        result = writer.Write(ErrorTradeLineText(record, reason, lookup) + "\n");
        if (!result)
            result = writer.Sync();
    }
    close(fd);  // and with it the lock
    return result;
}

std::optional<RecordFileFailure> TradeOutbox::Read(OutboxContent& content) const {
    content = {};
    RecordFileFailure failure;
    const int fd = OpenLocked(path_, O_RDONLY, LOCK_SH, failure);
    if (fd < 0)
        return failure.error == ENOENT ? std::nullopt : std::optional(failure);
    std::string text;
    const auto read = ReadFrom(fd, 0, text);
    close(fd);
    if (read)
        return read;
    content.lines = SplitLines(text);
    content.end = static_cast<off_t>(text.size());
    return std::nullopt;
}

std::optional<RecordFileFailure> TradeOutbox::Rewrite(OutboxContent& read,
                                                      const std::vector<std::string>& keep) const {
    RecordFileFailure failure;
    const int fd = OpenLocked(path_, O_RDONLY | O_CREAT, LOCK_EX, failure);
    if (fd < 0)
        return failure;
    std::string text;
    for (const auto& line : keep)
        text += line + "\n";
    std::string appended;
    if (auto tail = ReadFrom(fd, read.end, appended)) {
        close(fd);
        return tail;
    }
    text += appended;
    // The new file beside the old one, so that the rename stays on one file system.
    std::string temporary = path_ + ".XXXXXX";
    const int out = mkostemp(temporary.data(), O_CLOEXEC);
    if (out < 0) {
        close(fd);
        return Failure("无法建立新文件", errno);
    }
    std::optional<RecordFileFailure> result;
    if (!WriteAll(out, text))
        result = Failure("无法写入文件", errno);
    else if (fsync(out) != 0)
        result = Failure("无法写入磁盘", errno);
    if (close(out) != 0 && !result)
        result = Failure("无法写入文件", errno);
    if (!result && rename(temporary.c_str(), path_.c_str()) != 0)
        result = Failure("无法替换文件", errno);
    if (result) {
        unlink(temporary.c_str());
        close(fd);
        return result;
    }
    read.lines = SplitLines(text);
    read.end = static_cast<off_t>(text.size());
    // The rename is on the disk only when the folder is.
    const int folder = open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || fsync(folder) != 0)
        result = Failure("无法写入磁盘", errno);
    if (folder >= 0)
        close(folder);
    close(fd);  // the old file's lock, held until the new one is in its place
    return result;
}
