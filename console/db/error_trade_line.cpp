/*
 * Reads the lines of an error-trade file. ParseErrorTradeLine takes the 80 characters from offset
 * 6 as hex pairs, ignoring blanks, and they must fill exactly one ErrorTradeRecord.
 * ErrorTradeLineTail returns the text from the last colon on. DisplayText returns a line as UTF-8
 * for the log, converting it from GB18030 when it is not UTF-8 already.
 */
#include "error_trade_line.h"

#include <iconv.h>

#include <cerrno>

namespace {

constexpr size_t kFieldStart = 6;
constexpr size_t kFieldLength = 80;

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool IsUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte's top bits give the number of continuation bytes. A lead of 0xF8 or above,
        // or a stray continuation byte (0x80 to 0xBF), maps to 4 and fails.
        const size_t follow = lead < 0x80             ? 0
                              : (lead & 0xE0) == 0xC0 ? 1
                              : (lead & 0xF0) == 0xE0 ? 2
                              : (lead & 0xF8) == 0xF0 ? 3
                                                      : 4;
        // Here i + follow is the index of the last continuation byte, so it must lie below the
        // size. Example: a 2-byte character starting at the final byte fails.
        if (follow == 4 || (follow > 0 && i + follow >= text.size()))
            return false;
        for (size_t k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += follow + 1;
    }
    return true;
}

}  // namespace

std::optional<ErrorTradeRecord> ParseErrorTradeLine(std::string_view line) {
    // A line shorter than 86 bytes cannot hold the 6-byte lead plus the 80-byte field.
    if (line.size() < kFieldStart + kFieldLength)
        return std::nullopt;
    ErrorTradeRecord record{};
    size_t count = 0;
    int high = -1;
    for (char c : line.substr(kFieldStart, kFieldLength)) {
        if (c == ' ')
            continue;
        const int digit = HexDigit(c);
        if (digit < 0)
            return std::nullopt;
        // The first digit of a pair waits in high, and the second completes a byte; for example,
        // "3" then "F" stores 0x3F.
        if (high < 0) {
            high = digit;
            continue;
        }
        if (count == record.size())
            return std::nullopt;  // more than one record
        record[count++] = static_cast<BYTE>(high << 4 | digit);
        high = -1;
    }
    // Too few bytes to fill a record means no record.
    if (count != record.size())
        return std::nullopt;
    return record;
}

std::string_view ErrorTradeLineTail(std::string_view line) {
    const size_t colon = line.rfind(':');
    // The tail keeps the colon itself; a line with no colon is returned whole as its tail.
    return colon == std::string_view::npos ? line : line.substr(colon);
}

std::string DisplayText(std::string_view bytes) {
    if (IsUtf8(bytes))
        return std::string(bytes);
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(bytes);
    // The buffer holds twice the input. No GB18030 sequence grows by more than half in UTF-8, and
    // each unreadable byte becomes a single '?'.
    std::string out(bytes.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = out.data();
    size_t outLeft = out.size();
    while (inLeft > 0) {
        // A successful conversion ends the loop. On EILSEQ or EINVAL the offending byte is dropped
        // and a '?' is written in its place.
        if (iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            break;  // the buffer holds any decoding; kept as a bound
        // A byte GBK cannot read shows as '?' and the rest goes on.
        ++in;
        --inLeft;
        if (outLeft == 0)
            break;
        *to++ = '?';
        --outLeft;
    }
    iconv_close(cd);
    // outLeft is the space iconv left unused, so the resize trims the output to just the converted
    // bytes.
    out.resize(out.size() - outLeft);
    return out;
}
