// Globally unique identifiers: parse, format, compare.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/types.h"

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

// The fields pack into 16 bytes without padding (4+2+2+8), so memcmp compares exactly the
// identifier's bytes.
inline bool operator==(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return a == b;
}
inline bool operator<(const GUID& a, const GUID& b) {
    // Orders by in-memory bytes, not by the text form: Data1 is compared in the host's byte order.
    // That suits ordered maps but not sorting for display.
    return std::memcmp(&a, &b, sizeof a) < 0;
}

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with or without braces, any hex case.
VKRT_API std::optional<GUID> GuidFromString(std::string_view text);
// Formats as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
VKRT_API std::string GuidToString(const GUID& guid);

// Compile-time literal: GUID g = MakeGuid("B6638614-6394-479A-852A-F2F3794712B9");
constexpr uint8_t GuidHexNibble(char c) {
    // Reaching the throw during constant evaluation turns a bad digit into a compile error.
    return c >= '0' && c <= '9'   ? static_cast<uint8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<uint8_t>(c - 'a' + 10)
           : c >= 'A' && c <= 'F' ? static_cast<uint8_t>(c - 'A' + 10)
                                  : throw "bad hex digit in GUID literal";
}
// Reads digits hex characters most significant first; GuidHex("1A2B", 4) gives 0x1A2B.
constexpr uint32_t GuidHex(const char* s, int digits) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | GuidHexNibble(s[i]);
    return v;
}
// The array size of 37 admits only 36 characters plus the terminator, so a braced literal does not
// compile.
constexpr GUID MakeGuid(const char (&s)[37]) {
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        throw "bad GUID literal";
    GUID g{GuidHex(s, 8),
           static_cast<uint16_t>(GuidHex(s + 9, 4)),
           static_cast<uint16_t>(GuidHex(s + 14, 4)),
           {}};
    // The fourth group (characters 19..22) fills Data4[0..1]; the fifth group (24..35) fills the
    // other six bytes, two digits each.
    g.Data4[0] = static_cast<uint8_t>(GuidHex(s + 19, 2));
    g.Data4[1] = static_cast<uint8_t>(GuidHex(s + 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<uint8_t>(GuidHex(s + 24 + 2 * i, 2));
    return g;
}

template <>
struct std::hash<GUID> {
    // Hashes the same 16 raw bytes operator== compares, so equal GUIDs hash alike.
    size_t operator()(const GUID& g) const noexcept {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(&g), sizeof g));
    }
};
