// Lines written for records kept for the database read back as the same bytes and reason,
// whatever the reason holds.
#include <gtest/gtest.h>

#include "error_trade_line.h"
#include "error_trade_line_text.h"

namespace {

ErrorTradeRecord Record() {
    ErrorTradeRecord r{};
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = static_cast<BYTE>(0xF7 + 13 * i);  // every digit, upper and lower half
    r[5] = 12;                                    // the terminal
    return r;
}

struct ReasonCase {
    const char* name;
    std::string reason;
    std::string readBack;
};

class ErrorTradeLineText : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ErrorTradeLineText, ReadsBackAsTheRecordAndOneReason) {
    const std::string line = ::ErrorTradeLineText(Record(), GetParam().reason);
    EXPECT_EQ(line.substr(0, 6), "0012: ");
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    const auto record = ParseErrorTradeLine(line);
    ASSERT_TRUE(record.has_value()) << line;
    EXPECT_EQ(*record, Record());
    EXPECT_EQ(ErrorTradeLineReason(line), GetParam().readBack) << line;
    EXPECT_EQ(ErrorTradeLineTail(line), ":" + GetParam().readBack);
}

// The lookup values stand where the readers of error-trade files parse nothing: the record
// and the reason read back as without them, and the values as written. Anything else there
// (a hand-made line) carries none.
TEST(ErrorTradeLineLookup, ReadsBackBesideTheRecordAndTheReason) {
    for (const LineLookup lookup : {LineLookup{1000, 3}, LineLookup{-7, 255}, LineLookup{0, 0}}) {
        const std::string line = ::ErrorTradeLineText(Record(), "连接失败: 08001", lookup);
        EXPECT_EQ(*ParseErrorTradeLine(line), Record()) << line;
        EXPECT_EQ(ErrorTradeLineReason(line), "连接失败： 08001") << line;
        EXPECT_EQ(ErrorTradeLineLookup(line), lookup) << line;
    }
    const std::string plain = ::ErrorTradeLineText(Record(), "x: y");
    EXPECT_EQ(plain.find("管理机"), std::string::npos);
    EXPECT_EQ(ErrorTradeLineLookup(plain), std::nullopt);
    EXPECT_EQ(plain, ::ErrorTradeLineText(Record(), "x: y", std::nullopt));
    const std::string field = plain.substr(0, 87);
    for (const std::string between :
         {"管理机=1000 :x", "管理机=1000 串口号= :x", "管理机=1000 串口号=3x :x",
          "串口号=3 管理机=1000 :x", "管理机=1000 串口号=3 备注 :x", "管理机=1000  串口号=3 :x",
          "管理机=1000 串口号=3:x"})
        EXPECT_EQ(ErrorTradeLineLookup(field + between), std::nullopt) << between;
    EXPECT_EQ(ErrorTradeLineLookup(field + "管理机=1000 串口号=3 :x"), (LineLookup{1000, 3}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTradeLineText,
    ::testing::Values(ReasonCase{"plain", "no equipment row", "no equipment row"},
                      ReasonCase{"chinese", "未找到对应的设备号。", "未找到对应的设备号。"},
                      ReasonCase{"empty", "", ""},
                      ReasonCase{"colons", "入库失败：[ODBC]08001: connect: refused",
                                 "入库失败：[ODBC]08001： connect： refused"},
                      ReasonCase{"lineBreaks", "first\r\nsecond\nthird\tend",
                                 "first  second third end"},
                      ReasonCase{"gbk", "\xCA\xA7\xB0\xDC:x", "失败：x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
