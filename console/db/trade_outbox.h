// A file of records kept for the database, one error-trade line each, so that errors-list,
// errors-import and the window's error-trade page read it as it is. The outbox (records to
// book later) and the refused file (records the database will not take) are both one.
//
// Appends are whole lines on the disk before they return; a rewrite replaces the file at once
// (a new file beside it, synced, renamed over it) and keeps what was appended meanwhile. Both
// lock the file itself for their short moment, so that no append lands in a file already
// replaced; draining it has a lock of its own (outbox_drain_lock.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_trade_line.h"
#include "line_lookup.h"
#include "record_file_writer.h"

// What a read found: the lines, without their breaks and without empty ones, and where the
// read ended; what is appended later lies after it.
struct OutboxContent {
    std::vector<std::string> lines;
    off_t end = 0;
};

class TradeOutbox {
  public:
    // How long an append or a rewrite waits for another one's moment on the file.
    static constexpr std::chrono::milliseconds kFileLockWait{10'000};

    explicit TradeOutbox(std::string path);
    const std::string& Path() const { return path_; }

    // Adds `record` with `reason` (and the lookup values it is to be booked with) as one line,
    // made when the file is missing (readable by the user alone). None when the line is on the
    // disk; otherwise the file holds what it held.
    std::optional<RecordFileFailure> Append(
        const ErrorTradeRecord& record, std::string_view reason,
        const std::optional<LineLookup>& lookup = std::nullopt) const;
    // Every line; a missing file holds none.
    std::optional<RecordFileFailure> Read(OutboxContent& content) const;
    // Replaces the lines `read` found by `keep`, followed by whatever was appended after them;
    // `read` then describes the new file. None when the new file is in place and on the disk;
    // otherwise the file holds what it held (or, when only the folder's sync failed, the new
    // lines without the certainty that they are on the disk).
    std::optional<RecordFileFailure> Rewrite(OutboxContent& read,
                                             const std::vector<std::string>& keep) const;

  private:
    const std::string path_;
};
