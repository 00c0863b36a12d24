// GUID text form.
#include "runtime/guid.h"

#include <cstdio>

namespace {

// Maps one ASCII hex digit of either case to 0..15; any other character gives -1, which ReadHex
// treats as failure.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Folds `digits` characters starting at `at` into `out`, most significant first. For example, "1A"
// gives 0x1 and then 0x1A = 26. The caller must already have checked the length, because no bounds
// check is made here. It returns false at the first non-hex character.
bool ReadHex(std::string_view s, size_t at, int digits, uint32_t& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        const int v = HexValue(s[at + static_cast<size_t>(i)]);
        if (v < 0)
            return false;
        out = (out << 4) | static_cast<uint32_t>(v);
    }
    return true;
}

}  // namespace

std::optional<GUID> GuidFromString(std::string_view text) {
    // Braces are stripped only when both are present, so a 37-character text with one brace fails
    // the length check below.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, 36);
    }
    if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
        text[23] != '-') {
        return std::nullopt;
    }
    GUID g{};
    uint32_t v = 0;
    if (!ReadHex(text, 0, 8, g.Data1))
        return std::nullopt;
    if (!ReadHex(text, 9, 4, v))
        return std::nullopt;
    g.Data2 = static_cast<uint16_t>(v);
    if (!ReadHex(text, 14, 4, v))
        return std::nullopt;
    g.Data3 = static_cast<uint16_t>(v);
    // The first two Data4 bytes sit between the third and fourth dashes, at offsets 19 and 21. The
    // other six follow the last dash, at 24, 26 and so on up to 34.
    for (int i = 0; i < 8; ++i) {
        const size_t at =
            i < 2 ? 19 + 2 * static_cast<size_t>(i) : 24 + 2 * static_cast<size_t>(i - 2);
        if (!ReadHex(text, at, 2, v))
            return std::nullopt;
        g.Data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

std::string GuidToString(const GUID& g) {
    char buf[40];
    // Always writes the braced upper-case form: 38 characters plus the terminator, which fits the
    // 40-byte buffer. GuidFromString reads this output back.
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}
