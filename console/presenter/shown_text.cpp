#include "shown_text.h"

namespace {

struct Utf8Char {
    size_t length;  // of the character, or of the bytes that do not make one
    bool valid;
};

// The character at `at`; an invalid one is as long as its longest prefix that could still
// have begun a character (at least one byte).
Utf8Char CharAt(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return {1, true};
    size_t trailing = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range; later ones are 80..BF
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing beyond U+10FFFF
    } else {
        return {1, false};
    }
    for (size_t n = 1; n <= trailing; ++n) {
        if (at + n >= text.size() || byte(at + n) < low || byte(at + n) > high)
            return {n, false};
        low = 0x80;
        high = 0xBF;
    }
    return {trailing + 1, true};
}

bool IsControl(std::string_view text, size_t at, const Utf8Char& c) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (c.length == 1)
        return (lead < 0x20 && lead != '\t' && lead != '\n') || lead == 0x7F;
    return c.length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Utf8Char c = CharAt(text, at);
        if (c.valid)
            out.append(text, at, c.length);
        else
            out += "\xEF\xBF\xBD";
        at += c.length;
    }
    return out;
}

std::string ShownText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Utf8Char c = CharAt(text, at);
        if (!c.valid || IsControl(text, at, c)) {
            for (size_t i = at; i < at + c.length; ++i) {
                const auto b = static_cast<unsigned char>(text[i]);
                out += {'\\', 'x', kHex[b >> 4], kHex[b & 0xF]};
            }
        } else {
            out.append(text, at, c.length);
        }
        at += c.length;
    }
    return out;
}
