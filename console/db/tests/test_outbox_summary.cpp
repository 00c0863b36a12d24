// What `vktm outbox` and the metrics say waits: records, the oldest trade, reasons counted.
#include <gtest/gtest.h>

#include "error_trade_line_text.h"
#include "outbox_summary.h"

namespace {

// Type in byte 0 and the time in bytes 18 to 23, as BCD. Day 15 → 0x15 and hour 9 → 0x09. The year
// byte 0x24 reads back as tm_year 124.
ErrorTradeRecord At(int day, int hour, BYTE type = 0x01) {
    ErrorTradeRecord r{};
    r[0] = type;
    const BYTE time[] = {0x24,
                         0x01,
                         static_cast<BYTE>(day / 10 << 4 | day % 10),
                         static_cast<BYTE>(hour / 10 << 4 | hour % 10),
                         0x30,
                         0x00};
    std::copy(std::begin(time), std::end(time), r.begin() + 18);
    return r;
}

TEST(OutboxSummary, CountsReasonsAndFindsTheOldestTrade) {
    OutboxContent content;
    content.lines = {
        ErrorTradeLineText(At(15, 10), "数据库无法连接"),
        ErrorTradeLineText(At(3, 9), "login failed"),
        "damaged line",
        ErrorTradeLineText(At(20, 23), "数据库无法连接"),
        ErrorTradeLineText(At(1, 0, 0x87), "数据库无法连接"),  // goods: no time
    };
    // Four lines parse and the damaged one is unreadable. The oldest trade is day 3 at 09:00,
    // since the goods record on day 1 carries no time. The reason seen three times comes first,
    // then the one seen once.
    const OutboxSummary s = SummariseOutbox(content);
    EXPECT_EQ(s.records, 4);
    EXPECT_EQ(s.unreadable, 1);
    ASSERT_TRUE(s.oldest.has_value());
    std::tm tm{};
    localtime_r(&*s.oldest, &tm);
    EXPECT_EQ(tm.tm_year, 124);
    EXPECT_EQ(tm.tm_mday, 3);
    EXPECT_EQ(tm.tm_hour, 9);
    ASSERT_EQ(s.reasons.size(), 2u);
    EXPECT_EQ(s.reasons[0].reason, "数据库无法连接");
    EXPECT_EQ(s.reasons[0].count, 3);
    EXPECT_EQ(s.reasons[1].reason, "login failed");
    EXPECT_EQ(s.reasons[1].count, 1);
}

}  // namespace
