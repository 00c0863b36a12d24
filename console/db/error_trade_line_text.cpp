#include "error_trade_line_text.h"

#include <cstdio>

#include "cardsys/trade_record_layout.h"

namespace {

// One line that keeps the reason whole after the line's last ':'.
std::string OneLineReason(std::string_view reason) {
    const std::string text = DisplayText(reason);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ':')
            out += "\xEF\xBC\x9A";  // '：'
        else if (u < 0x20 || u == 0x7F)
            out += ' ';
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string ErrorTradeLineText(const ErrorTradeRecord& record, std::string_view reason) {
    char text[6 + 3 * kErrorTradeRecordBytes + 1];
    std::snprintf(text, 7, "%04u: ", static_cast<unsigned>(record[cardsys::kTerminalAt]));
    for (size_t i = 0; i < record.size(); ++i)
        std::snprintf(text + 6 + 3 * i, 4, "%02X ", static_cast<unsigned>(record[i]));
    // The field's last blank and the reason's lead: " :".
    return std::string(text, 6 + 3 * kErrorTradeRecordBytes) + ":" + OneLineReason(reason);
}

std::string_view ErrorTradeLineReason(std::string_view line) {
    const std::string_view tail = ErrorTradeLineTail(line);
    return tail.empty() || tail[0] != ':' ? std::string_view() : tail.substr(1);
}
