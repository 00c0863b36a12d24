// Rows of collected records added to a file so that a reader never meets half a row: each row
// goes in one write, a regular file that takes only part of it is cut back to where it ended,
// and a file whose last line was cut short elsewhere gets a line break before the first row.
// `vktm trades --output` and the site window's "到文件..." both write through it. It does not
// lock: its callers share it under their own lock.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// Why a file did not take a row: errno's value and the reason in words.
struct RecordFileFailure {
    int error = 0;
    std::string text;  // "无法写入文件：" and strerror's text
    // Not zero when part of the row stays in the file, not cut back, and why.
    int cutError = 0;
};

class RecordFileWriter {
  public:
    // `lineBreak` goes before the first row when the file's last line was cut short (a "\r"
    // there is finished with "\n" alone).
    explicit RecordFileWriter(std::string lineBreak = "\n");
    ~RecordFileWriter();
    RecordFileWriter(const RecordFileWriter&) = delete;
    RecordFileWriter& operator=(const RecordFileWriter&) = delete;

    // Opens `path` for appending, made when missing; the writer closes it. None when open.
    std::optional<RecordFileFailure> Open(const std::string& path);
    // Writes to `fd` (standard output, a stream the caller opened and closes) instead.
    void Use(int fd);

    // Writes `row`, after `head` when the file holds nothing yet. None when the file took it
    // whole; otherwise it holds what it held before.
    std::optional<RecordFileFailure> Write(std::string_view row, std::string_view head = {});
    // What a regular file took is on the disk; other files need nothing. When it cannot be,
    // the file is cut back to where the last sync left it.
    std::optional<RecordFileFailure> Sync();
    // Closes the file Open opened; none when it closed cleanly.
    std::optional<RecordFileFailure> Close();

  private:
    // Truncates the file to `to`; on failure says so in `failure`.
    void CutBack(RecordFileFailure& failure, off_t to, bool appends);

    const std::string lineBreak_;
    int fd_ = -1;
    bool owned_ = false;           // Open opened fd_
    bool started_ = false;         // a row went in whole
    std::optional<off_t> synced_;  // the end of a regular file that is on the disk
};
