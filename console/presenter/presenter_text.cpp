/*
 * Text helpers for the presenters: printf-style formatting into a std::string, a hex dump of bytes
 * and its parse, and dates as locale or ISO texts.
 */
#include "presenter_text.h"

#include <cstdarg>
#include <cstdio>

#include "runtime/datetime.h"

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // One byte more leaves room for the NUL that vsnprintf writes, which is then cut off. A
        // zero or failed length gives the empty text.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

std::string HexText(std::span<const BYTE> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Each byte takes three characters, so {0x1F, 0xA0} becomes "1F A0 ", with a trailing space.
    text.reserve(bytes.size() * 3);
    for (BYTE b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
        text += ' ';
    }
    return text;
}

std::optional<std::vector<BYTE>> ParseHexKey(std::string_view text) {
    std::vector<BYTE> bytes;
    int high = -1;
    // Spaces are skipped anywhere, so "1 F" gives 0x1F. An odd last digit is dropped: "ABC" gives
    // {0xAB}.
    for (char c : text) {
        if (c == ' ')
            continue;
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<BYTE>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

std::string DateText(DATE date) {
    return DateToLocaleText(date);
}

std::string IsoDateText(DATE date) {
    SYSTEMTIME st{};
    // A date that cannot be converted gives the empty text.
    if (!VariantTimeToSystemTime(date, &st))
        return {};
    return Format("%04u-%02u-%02uT%02u:%02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour,
                  st.wMinute, st.wSecond);
}
