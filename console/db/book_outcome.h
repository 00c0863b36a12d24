// What booking one kept record came to, as a drain of the outbox needs to know it.
#pragma once

#include <functional>
#include <string>

#include "error_trade_line.h"

enum class BookResult {
    Booked,          // in the books now
    AlreadyBooked,   // the unique key says it was booked before: nothing is lost
    Refused,         // the database will not take this record (no equipment row, no account,
                     // a damaged record, a value out of range)
    DatabaseFailed,  // not about the record: unreachable, lost, login failed, time-out
};

struct BookOutcome {
    BookResult result = BookResult::Booked;
    std::string reason;  // why, for Refused and DatabaseFailed
};

// Books one record in its own transaction.
using BookTrade = std::function<BookOutcome(const ErrorTradeRecord& record)>;
