// Field conversions and the texts presenters build from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "field_values.h"
#include "hex_text.h"
#include "runtime/datetime.h"

namespace {

TEST(HexText, EachByteAsTwoDigitsAndABlank) {
    // Each byte gets two upper-case digits and a trailing blank, so empty input gives an empty
    // text.
    EXPECT_EQ(HexText({}), "");
    const BYTE bytes[] = {0x0A, 0xFF, 0x00};
    EXPECT_EQ(HexText(bytes), "0A FF 00 ");
}

struct KeyCase {
    const char* text;
    std::optional<std::vector<BYTE>> bytes;
};

// Only blanks are skipped and case is ignored; any other character refuses the whole key, and
// empty text gives an empty key rather than none.
TEST(ParseHexKey, PairsDigitsWhateverTheBlanks) {
    const std::vector<BYTE> key{0x3C, 0x9A, 0x5E, 0x07, 0xD1, 0x48};
    const KeyCase cases[] = {
        {"3C 9A 5E 07 D1 48", key},
        {"3C9A5E07D148", key},
        {"3 C 9 A 5 E 0 7 D 1 4 8 ", key},
        {"3c9a 5e07 d148", key},
        {"3C 9A 5E 07 D1 4", std::vector<BYTE>{0x3C, 0x9A, 0x5E, 0x07, 0xD1}},  // odd digit dropped
        {"", std::vector<BYTE>{}},
        {"3C 9A 5E 07 D1 4G", std::nullopt},
        {"3C-9A", std::nullopt},
        {"3C\t9A", std::nullopt},  // only the blank separates
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseHexKey(c.text), c.bytes) << c.text;
}

// Typed amounts keep every cent although most have no exact binary form.
TEST(CurrencyFromYuan, KeepsEveryCentOfTypedAmounts) {
    // Units are ten-thousandths of a yuan, rounded to the nearest: 0.00004 is 0.4 units and gives
    // 0, 0.00006 gives 1.
    const std::pair<double, int64_t> cases[] = {{0.29, 2900}, {0.57, 5700},   {12.34, 123400},
                                                {1.5, 15000}, {-0.29, -2900}, {0.00004, 0},
                                                {0.00006, 1}, {2.0, 20000}};
    for (const auto& [yuan, units] : cases)
        EXPECT_EQ(CurrencyFromYuan(yuan).int64, units) << yuan;
}

TEST(CurrencyFromYuan, SaturatesBeyondTheCurrencyRange) {
    EXPECT_EQ(CurrencyFromYuan(1e300).int64, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(CurrencyFromYuan(-1e300).int64, std::numeric_limits<int64_t>::min());
    // NaN saturates to the top of the range.
    EXPECT_EQ(CurrencyFromYuan(std::nan("")).int64, std::numeric_limits<int64_t>::max());
}

// Blanks are trimmed and a sign is taken; any text that is not a whole int, including overflow,
// gives 0.
TEST(DialogInt, EmptyOrInvalidTextGivesZero) {
    const std::pair<const char*, int> cases[] = {{"", 0},    {"19200", 19200}, {" -7 ", -7},
                                                 {"+3", 3},  {"12a", 0},       {"a12", 0},
                                                 {"1 2", 0}, {"-", 0},         {"99999999999", 0}};
    for (const auto& [text, value] : cases)
        EXPECT_EQ(DialogInt(text), value) << text;
}

TEST(PackIpAddress, FirstOctetMostSignificant) {
    const std::pair<const char*, uint32_t> cases[] = {{"127.0.0.2", 0x7F000002u},
                                                      {"192.168.1.254", 0xC0A801FEu},
                                                      {"", 0u},
                                                      {"1.2.3", 0u},
                                                      {"1.2.3.4.5", 0u},
                                                      {"256.1.1.1", 0u},
                                                      {"1..2.3", 0u},
                                                      {"a.b.c.d", 0u}};
    for (const auto& [text, packed] : cases)
        EXPECT_EQ(PackIpAddress(text), packed) << text;
}

TEST(ComposeDateTime, DayOfTheDateWithTheTimeOfTheTime) {
    // Field order is year, month, day of week, day, hour, minute, second, milliseconds.
    SYSTEMTIME day{2024, 5, 0, 17, 23, 59, 0, 0}, clock{1999, 1, 0, 2, 8, 30, 0, 0};
    DATE date = 0, time = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&day, &date));
    ASSERT_TRUE(SystemTimeToVariantTime(&clock, &time));
    SYSTEMTIME out{};
    // Day 17 May 2024 is taken from the first value, 08:30 from the second.
    ASSERT_TRUE(VariantTimeToSystemTime(ComposeDateTime(date, time), &out));
    EXPECT_EQ(out.wYear, 2024);
    EXPECT_EQ(out.wMonth, 5);
    EXPECT_EQ(out.wDay, 17);
    EXPECT_EQ(out.wHour, 8);
    EXPECT_EQ(out.wMinute, 30);
    EXPECT_EQ(out.wSecond, 0);
}

}  // namespace
