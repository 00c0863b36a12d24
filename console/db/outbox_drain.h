// Booking what the outbox holds: a record booked, or found booked already, leaves it; one the
// database refuses moves to the refused file (on the disk first); the rest stays. After the
// first failure of the database itself it is asked no more: the rest stays for the next run.
// A drain killed at any moment leaves each record in the outbox or booked: the outbox is
// rewritten only after the records it drops are booked or in the refused file, and a record
// booked but still in the outbox is "already booked" the next time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "line_lookup.h"
#include "record_file_writer.h"
#include "trade_booking.h"
#include "trade_outbox.h"

// Books one record kept in the outbox, in its own transaction, with the lookup values its line
// carries (none on an older or hand-made line: the caller's own then).
using BookKeptRecord = std::function<BookingOutcome(const ErrorTradeRecord& record,
                                                    const std::optional<LineLookup>& lookup)>;

struct DrainCounts {
    int booked = 0;
    int alreadyBooked = 0;
    int refused = 0;     // moved to the refused file
    int kept = 0;        // still in the outbox: not booked, not asked, or not readable
    int unreadable = 0;  // of those kept, lines that hold no record
};

struct DrainOptions {
    std::chrono::milliseconds lockWait{0};  // for another drain of the same outbox
    // Asked before each record; true ends the drain there (what is left stays).
    std::function<bool()> stop;
    // The drain's own lines: the database's first failure, files that failed.
    std::function<void(const std::string&)> say;
    // The outbox is rewritten after this many records left it, and at the end; a drain killed
    // in between books its records again as "already booked" (a refused one is in the refused
    // file once more).
    int rewriteEvery = 256;
};

struct DrainResult {
    DrainCounts counts;
    std::optional<std::string> databaseFailure;  // the first, when the database failed
    // The drain did not run (another holds the lock) or its files failed; the reason in words.
    std::optional<RecordFileFailure> failure;
    bool lockInUse = false;  // the failure is another drain's lock
};

DrainResult DrainOutbox(const TradeOutbox& outbox, const TradeOutbox& refused,
                        const BookKeptRecord& book, const DrainOptions& options = {});
