/*
 * Reads a file's lines through one 64 KiB buffer. Anything that is not a regular file within the
 * size limit is refused before its first line, and the read fails part way once the bytes read
 * pass that limit. The constructor opens and checks the file; Next then asks Fill for a new chunk
 * whenever the buffer is spent. Once a failure text is set, every later Next returns Failed.
 */
#include "bounded_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kChunk = 64 * 1024;

const char* KindText(mode_t mode) {
    if (S_ISDIR(mode))
        return "目录";
    if (S_ISFIFO(mode))
        return "命名管道";
    if (S_ISCHR(mode))
        return "字符设备";
    if (S_ISBLK(mode))
        return "块设备";
    if (S_ISSOCK(mode))
        return "套接字";
    return "特殊文件";
}

}  // namespace

BoundedLines::BoundedLines(const std::string& path, size_t keepPerLine, uint64_t fileLimit)
    : keep_(keepPerLine), limit_(fileLimit), buffer_(kChunk) {
    // Without O_NONBLOCK a FIFO that no one writes to would hold the open for ever.
    if (!path.empty())
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ >= 0)
        Check();
}

// A failure here leaves the fd open but sets failure_, so Next returns Failed before reading a
// byte.
void BoundedLines::Check() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        failure_ = std::string("读取文件出错：") + std::strerror(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        failure_ = std::string("不是普通文件，而是") + KindText(st.st_mode) + "。";
        return;
    }
    if (static_cast<uint64_t>(st.st_size) > limit_) {
        failure_ = TooLargeText();
        return;
    }
    // Clears O_NONBLOCK, which was taken only for the open, so later reads of the regular file
    // wait normally.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
}

std::string BoundedLines::TooLargeText() const {
    return "文件超过 " + std::to_string(limit_ / (1024 * 1024)) + " MB，不是错误交易记录文件。";
}

BoundedLines::~BoundedLines() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool BoundedLines::Fill() {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            total_ += static_cast<uint64_t>(n);
            // The limit counts the bytes actually read, not the size fstat gave, because the file
            // can grow after Check.
            if (total_ > limit_) {
                failure_ = TooLargeText();  // it grew while it was read
                return false;
            }
            at_ = 0;
            end_ = static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            eof_ = true;
            return true;
        }
        if (errno != EINTR) {
            failure_ = std::string("读取文件出错：") + std::strerror(errno);
            return false;
        }
    }
}

BoundedLines::Status BoundedLines::Next(std::string& line) {
    line.clear();
    if (!failure_.empty())
        return Status::Failed;
    bool any = false;
    for (;;) {
        if (at_ == end_) {
            // A read of 0 sets eof_ and still returns true, hence the second eof_ test. After
            // "ab\r\n", a last line "cd" without LF comes back as Line, and the call after it as
            // End.
            if (eof_ || !Fill())
                return !failure_.empty() ? Status::Failed : (any ? Status::Line : Status::End);
            if (eof_)
                return any ? Status::Line : Status::End;
        }
        any = true;
        const char* begin = buffer_.data() + at_;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', end_ - at_));
        const size_t length = newline ? static_cast<size_t>(newline - begin) : end_ - at_;
        // Bytes beyond keep_ are passed over, not stored: with keep_ 3, "abcdef\n" yields "abc"
        // and the next call starts after the LF.
        if (line.size() < keep_)
            line.append(begin, std::min(length, keep_ - line.size()));
        at_ += length;
        if (newline) {
            ++at_;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return Status::Line;
        }
    }
}
