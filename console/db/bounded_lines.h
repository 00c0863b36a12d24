// The lines of a text file from outside, read with bounds: each line is kept to its first
// bytes (the rest of an over-long line is skipped, not stored), and the whole read ends as a
// failure past a size no real file of its kind reaches, so that a device such as /dev/zero
// or an endless pipe cannot hold the console.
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
    // Why the read failed, for a line of the log.
    const std::string& Failure() const { return failure_; }

  private:
    bool Fill();

    int fd_ = -1;
    size_t keep_;
    uint64_t limit_;
    uint64_t total_ = 0;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    std::string failure_;
};
