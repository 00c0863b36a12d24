/*
 * Splits an outbox's lines into records and unreadable lines, tracks the earliest trade time, and
 * counts records per displayed reason. RecordTradeTime reads BCD bytes as year, month, day, hour,
 * minute and second, and converts them as local time with mktime. A goods record yields no time.
 */
#include "outbox_summary.h"

#include <algorithm>
#include <map>

#include "cardsys/trade_record_layout.h"
#include "error_trade_line_text.h"

namespace {

std::optional<int> FromBcd(BYTE b) {
    // 0x25 gives 25; 0x2A gives none, since a nibble above 9 is not a decimal digit.
    if ((b >> 4) > 9 || (b & 0x0F) > 9)
        return std::nullopt;
    return (b >> 4) * 10 + (b & 0x0F);
}

}  // namespace

std::optional<std::time_t> RecordTradeTime(const ErrorTradeRecord& record) {
    if (record[cardsys::kTradeTypeAt] == cardsys::kGoodsTradeType)
        return std::nullopt;
    int v[cardsys::kTradeTimeLength];
    for (size_t i = 0; i < cardsys::kTradeTimeLength; ++i) {
        const auto digit = FromBcd(record[cardsys::kTimeAt + i]);
        if (!digit)
            return std::nullopt;
        v[i] = *digit;
    }
    // Day 31 passes in any month; mktime normalises it, so 31 April becomes 1 May.
    if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 59)
        return std::nullopt;
    std::tm tm{};
    // tm_year counts from 1900, so a two-digit year 24 becomes 2024.
    tm.tm_year = 100 + v[0];
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? std::nullopt : std::optional(t);
}

OutboxSummary SummariseOutbox(const OutboxContent& content) {
    OutboxSummary summary;
    std::map<std::string, size_t> where;  // reason -> index in summary.reasons
    for (const auto& line : content.lines) {
        const auto record = ParseErrorTradeLine(line);
        if (!record) {
            ++summary.unreadable;
            continue;
        }
        ++summary.records;
        if (const auto t = RecordTradeTime(*record); t && (!summary.oldest || *t < *summary.oldest))
            summary.oldest = t;
        const std::string reason = DisplayText(ErrorTradeLineReason(line));
        // A new reason gets the next index and a zero count. stable_sort later keeps first-met
        // order among reasons with equal counts.
        const auto [it, added] = where.emplace(reason, summary.reasons.size());
        if (added)
            summary.reasons.push_back({reason, 0});
        ++summary.reasons[it->second].count;
    }
    std::stable_sort(summary.reasons.begin(), summary.reasons.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    return summary;
}
