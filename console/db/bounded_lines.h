// The lines of a text file from outside, read with bounds: each line is kept to its first
// bytes (the rest of an over-long line is skipped, not stored), and the whole read ends as a
// failure past a size no real file of its kind reaches, so that a device such as /dev/zero
// or an endless pipe cannot hold the console. Only a regular file within that size is read at
// all: anything else fails before its first line, so that nothing is done with part of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BoundedLines {
  public:
    enum class Status { Line, End, Failed };

    BoundedLines(const std::string& path, size_t keepPerLine, uint64_t fileLimit);
    ~BoundedLines();
    BoundedLines(const BoundedLines&) = delete;
    BoundedLines& operator=(const BoundedLines&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // The next line without its LF or CR LF.
    Status Next(std::string& line);
    // Why the read failed, for a line of the log; set from the start when the file is not a
    // regular file or is over the limit.
    const std::string& Failure() const { return failure_; }

  private:
    void Check();
    bool Fill();
    std::string TooLargeText() const;

    int fd_ = -1;
    size_t keep_;
    uint64_t limit_;
    uint64_t total_ = 0;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    std::string failure_;
};
