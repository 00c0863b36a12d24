// What waits in an outbox: how many records, the oldest trade among them, and the reasons
// they wait for, for `vktm outbox` and the collection metrics.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "trade_outbox.h"

struct OutboxReason {
    std::string reason;  // as the lines carry it, read as UTF-8 (GBK when it is not)
    int count = 0;
};

struct OutboxSummary {
    int records = 0;     // lines that hold a record
    int unreadable = 0;  // lines that hold none
    // The earliest trade time (local time) of the records that carry one; goods records and
    // damaged times carry none.
    std::optional<std::time_t> oldest;
    std::vector<OutboxReason> reasons;  // most frequent first, then in the order first met
};

OutboxSummary SummariseOutbox(const OutboxContent& content);

// The trade time of a record as local time; none when its bytes are no date.
std::optional<std::time_t> RecordTradeTime(const ErrorTradeRecord& record);
