// Lines of an error-trade file: which are read, which are skipped, and what is echoed.
#include <gtest/gtest.h>

#include "error_trade_line.h"

namespace {

// 27 bytes 00 01 ... 1A as "XX " pairs: exactly 80 characters without the last blank.
std::string Field(bool lower = false) {
    std::string text;
    for (int i = 0; i < 27; ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, lower ? "%02x " : "%02X ", i + 0xA0);
        text += pair;
    }
    text.pop_back();
    return text;
}

// `n` bytes as hex without blanks, blanks put in front and between, filled to 80 characters.
std::string Compact(int n) {
    std::string hex;
    for (int i = 0; i < n; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", (i + 0xA0) & 0xFF);
        hex += pair;
    }
    std::string field = "  " + hex.substr(0, 21) + "   " + hex.substr(21);
    field.resize(80, ' ');
    return field;
}

ErrorTradeRecord Expected() {
    ErrorTradeRecord r{};
    for (int i = 0; i < 27; ++i)
        r[i] = static_cast<BYTE>(i + 0xA0);
    return r;
}

struct LineCase {
    const char* name;
    std::string line;
    bool read;
};

class ErrorTradeLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ErrorTradeLine, IsReadOrSkipped) {
    const auto record = ParseErrorTradeLine(GetParam().line);
    ASSERT_EQ(record.has_value(), GetParam().read);
    if (record) {
        EXPECT_EQ(*record, Expected());
    }
}

std::string Replaced(std::string s, size_t at, char c) {
    s[at] = c;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTradeLine,
    ::testing::Values(LineCase{"exactly86", "1234: " + Field(), true},
                      LineCase{"only85", "1234:" + Field(), false},
                      LineCase{"lowerCase", "1234: " + Field(true), true},
                      LineCase{"tailAfterField", "1234: " + Field() + " :卡号 100044", true},
                      LineCase{"blanksAnywhere", "1234: " + Compact(27), true},
                      LineCase{"badCharacter", Replaced("1234: " + Field(), 10, 'G'), false},
                      LineCase{"tabIsNoBlank", Replaced("1234: " + Field(), 8, '\t'), false},
                      // 26 bytes and a lone digit: the digit is dropped and one byte is missing.
                      LineCase{"tooFewBytes", "1234: " + Field().substr(0, 77) + " A  ", false},
                      LineCase{"moreThan27", "1234: " + Compact(28), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorTradeLineTail, FromTheLastColonOrTheWholeLine) {
    EXPECT_EQ(ErrorTradeLineTail("ab:cd:ef"), ":ef");
    EXPECT_EQ(ErrorTradeLineTail("no colon here"), "no colon here");
}

TEST(ErrorTradeDisplayText, Utf8StaysGbkIsDecoded) {
    EXPECT_EQ(DisplayText("卡号"), "卡号");
    EXPECT_EQ(DisplayText("\xBF\xA8\xBA\xC5:ok"), "卡号:ok");  // GBK bytes of 卡号
}

}  // namespace
