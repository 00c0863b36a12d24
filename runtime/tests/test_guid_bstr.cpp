/*
 * Tests GUID parsing and formatting, BSTR allocation and lengths, and the conversions between
 * UTF-8 and UTF-16 that BSTR text relies on. Formatting always gives the braced, uppercase
 * spelling.
 */
#include <gtest/gtest.h>

#include "runtime/bstr.h"
#include "runtime/guid.h"

TEST(Guid, ParsesAndFormatsBothSpellings) {
    constexpr GUID kTrade = MakeGuid("B6638614-6394-479A-852A-F2F3794712B9");
    for (const char* text :
         {"{B6638614-6394-479A-852A-F2F3794712B9}", "b6638614-6394-479a-852a-f2f3794712b9"}) {
        // Both the braced and the bare spelling are accepted, in either letter case.
        auto g = GuidFromString(text);
        ASSERT_TRUE(g) << text;
        EXPECT_EQ(*g, kTrade);
    }
    EXPECT_EQ(GuidToString(kTrade), "{B6638614-6394-479A-852A-F2F3794712B9}");
    // Data4 holds the last eight bytes in text order, starting with 85 and ending with B9.
    EXPECT_EQ(kTrade.Data4[0], 0x85);
    EXPECT_EQ(kTrade.Data4[7], 0xB9);
}

TEST(Guid, RefusesMalformedText) {
    for (const char* text :
         {"", "{B6638614-6394-479A-852A-F2F3794712B9", "B6638614x6394-479A-852A-F2F3794712B9",
          "G6638614-6394-479A-852A-F2F3794712B9", "{B6638614-6394-479A-852A-F2F3794712B}"}) {
        // The inputs are empty text, a missing closing brace, a wrong separator, a non-hex digit
        // and a short final group.
        EXPECT_FALSE(GuidFromString(text)) << text;
    }
    EXPECT_FALSE(MakeGuid("B6638614-6394-479A-852A-F2F3794712B9") == GUID_NULL);
}

TEST(Bstr, KeepsLengthAndEmbeddedZeros) {
    const char16_t text[] = {u'a', 0, u'b'};
    BSTR b = SysAllocStringLen(text, 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    // Byte length is two per UTF-16 unit, so 3 units give 6 bytes.
    EXPECT_EQ(SysStringByteLen(b), 6u);
    // A terminator follows the counted length even when the text has an embedded zero.
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
    // A null BSTR counts as empty, and freeing null is accepted.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, ConvertsUtf8BothWays) {
    const std::string chinese = "无法打开串口。";
    BSTR b = BstrFromUtf8(chinese);
    // Each of the seven characters is a single UTF-16 unit, so the length is 7.
    EXPECT_EQ(SysStringLen(b), 7u);
    EXPECT_EQ(b[0], u'无');
    EXPECT_EQ(Utf8FromBstr(b), chinese);
    SysFreeString(b);
    // Outside the basic plane: a surrogate pair each way.
    EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x98\x80").size(), 2u);
    EXPECT_EQ(Utf8FromUtf16(Utf16FromUtf8("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
    // Broken input becomes replacement characters, never a crash.
    EXPECT_EQ(Utf16FromUtf8("a\xE6\x97"), std::u16string(u"a\uFFFD"));
    // An invalid two-byte sequence becomes a single replacement character.
    EXPECT_EQ(Utf16FromUtf8("\xC0\xAF"), std::u16string(u"\uFFFD"));
    // A lone high surrogate becomes the replacement character's three-byte UTF-8 form.
    EXPECT_EQ(Utf8FromUtf16(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
