/*
 * Formats bytes as spaced upper-case hex, and parses typed hex back into bytes.
 */
#include "hex_text.h"

std::string HexText(std::span<const BYTE> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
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
    // high is -1 while no digit waits for its pair; because blanks are skipped first, "A B" and
    // "AB" both give 0xAB.
    int high = -1;
    for (char c : text) {
        // Only the space is skipped; a tab makes the whole text fail to parse.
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
