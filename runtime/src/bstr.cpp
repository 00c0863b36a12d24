// BSTR allocation and UTF-8/UTF-16 conversion.
#include "runtime/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Layout: [uint32 byte length][characters][0].
constexpr size_t kPrefix = sizeof(uint32_t);

// The BSTR points at the first character, just past the 4-byte length. Stepping back kPrefix bytes
// gives the block that malloc returned. SysFreeString frees that block, and SysStringByteLen reads
// the length from it.
uint32_t* PrefixOf(BSTR text) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(text) - kPrefix);
}

// A code point below 0x10000 goes out as one unit. Any larger one becomes a surrogate pair:
// U+1F600 minus 0x10000 is 0xF600, which gives high unit 0xD800 + 0x3D = 0xD83D and low unit
// 0xDC00 + 0x200 = 0xDE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

// Chooses 1 to 4 bytes by the range of the code point. For example, U+00E9 gives 0xC0|0x03 = 0xC3,
// then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Substituted for each malformed sequence or unpaired surrogate, in both conversion directions.
constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Keeps prefix, characters and terminator within uint32, so the stored byte length cannot
    // wrap. A length above the limit returns nullptr, the same as a failed malloc.
    if (length > (std::numeric_limits<uint32_t>::max() - kPrefix - 2) / sizeof(OLECHAR)) {
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    // One extra OLECHAR holds the terminating zero, which the stored length does not count.
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    const auto byteLength = static_cast<uint32_t>(bytes);
    std::memcpy(block, &byteLength, kPrefix);
    auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
    // A null text gives a zero-filled string of the requested length.
    if (text) {
        std::memcpy(chars, text, bytes);
    } else {
        std::memset(chars, 0, bytes);
    }
    // Embedded zeros copied from text are kept and counted in the length. This terminator only
    // lets the result also be read as a null-terminated string.
    chars[length] = 0;
    // Callers get the address past the prefix, so they see plain characters.
    return chars;
}

// Length is counted up to the first zero. A null text returns nullptr, not an empty string.
BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    UINT length = 0;
    while (text[length])
        ++length;
    return SysAllocStringLen(text, length);
}

void SysFreeString(BSTR text) {
    if (text)
        std::free(PrefixOf(text));
}

// A null BSTR reports 0, so nullptr and an empty string look alike to both length functions.
UINT SysStringByteLen(BSTR text) {
    return text ? *PrefixOf(text) : 0;
}

UINT SysStringLen(BSTR text) {
    return SysStringByteLen(text) / sizeof(OLECHAR);
}

std::u16string Utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The number of continuation bytes comes from the lead byte: 110xxxxx gives 1, 1110xxxx
        // gives 2, 11110xxx gives 3. A stray continuation byte or 0xF8 and above gives -1.
        int extra = lead < 0x80           ? 0
                    : (lead >> 5) == 0x6  ? 1
                    : (lead >> 4) == 0xE  ? 2
                    : (lead >> 3) == 0x1E ? 3
                                          : -1;
        // An invalid lead byte yields one U+FFFD and consumes only that byte.
        if (extra < 0) {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte: 0x1F for two-byte, 0x0F for three-byte
        // and 0x07 for four-byte sequences.
        char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra); ++j) {
            if (i + j >= utf8.size())
                break;
            const auto c = static_cast<unsigned char>(utf8[i + j]);
            if ((c & 0xC0) != 0x80)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        // The loop broke early because of a truncated or interrupted sequence. One U+FFFD is
        // emitted, and only the bytes already read are skipped, so the offending byte is examined
        // again as a new lead. For example, E2 82 41 advances i by 2, then decodes 0x41 as 'A'.
        if (j <= static_cast<size_t>(extra)) {
            out.push_back(static_cast<char16_t>(kReplacement));
            i += j;
            continue;
        }
        static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        // Overlong forms (C0 80 decodes to 0, below 0x80), values above U+10FFFF and encoded
        // surrogates each become a single U+FFFD covering the whole sequence.
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
        }
        AppendUtf16(out, cp);
        i += static_cast<size_t>(extra) + 1;
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    // One unit yields at most 3 bytes, and a surrogate pair yields 4 bytes for 2 units, so this
    // reserve is enough.
    out.reserve(utf16.size() * 3);
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600, and the low unit is skipped.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view utf8) {
    const std::u16string wide = Utf16FromUtf8(utf8);
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string Utf8FromBstr(BSTR text) {
    // Uses the stored length rather than the terminator, so embedded zeros are converted too.
    return text ? Utf8FromUtf16(std::u16string_view(text, SysStringLen(text))) : std::string();
}
