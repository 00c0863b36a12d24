/*
 * Writes a record, optional lookup values and a reason as one error-trade line, and reads the
 * lookup values and reason back out of such a line. The reader depends on the layout the writer
 * fixes: the field's trailing blank sits at kAfterField, and the reason follows the line's last
 * ':'.
 */
#include "error_trade_line_text.h"

#include <charconv>
#include <cstdio>

#include "cardsys/trade_record_layout.h"

namespace {

// Where the record's field ends and the lookup values may begin.
constexpr size_t kAfterField = 6 + 3 * kErrorTradeRecordBytes - 1;
constexpr std::string_view kManager = "管理机=";
constexpr std::string_view kPort = "串口号=";

// The whole of `text` as a decimal number.
std::optional<int> Number(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// One line that keeps the reason whole after the line's last ':'.
std::string OneLineReason(std::string_view reason) {
    const std::string text = DisplayText(reason);
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // A ':' in the reason becomes U+FF1A (bytes EF BC 9A), so the ':' written before the
        // reason stays the line's last one. Control bytes become blanks so the reason cannot break
        // the line.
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

std::string ErrorTradeLineText(const ErrorTradeRecord& record, std::string_view reason,
                               const std::optional<LineLookup>& lookup) {
    char text[6 + 3 * kErrorTradeRecordBytes + 1];
    std::snprintf(text, 7, "%04u: ", static_cast<unsigned>(record[cardsys::kTerminalAt]));
    for (size_t i = 0; i < record.size(); ++i)
        std::snprintf(text + 6 + 3 * i, 4, "%02X ", static_cast<unsigned>(record[i]));
    // The field's last blank and the reason's lead: " :".
    std::string line(text, 6 + 3 * kErrorTradeRecordBytes);
    // The copy keeps 87 characters, the field's last blank included. Without lookup, the line ends
    // "XX :reason"; with lookup, the values sit between that blank and the ':'.
    if (lookup) {
        line += kManager;
        line += std::to_string(lookup->manager) + " ";
        line += kPort;
        line += std::to_string(lookup->port) + " ";
    }
    return line + ":" + OneLineReason(reason);
}

std::optional<LineLookup> ErrorTradeLineLookup(std::string_view line) {
    const size_t colon = line.rfind(':');
    // Trace: a line written without lookup has its ':' at index 87, so values is the lone blank at
    // 86 and is refused below. A ':' at or before 86 lies inside the field.
    if (colon == std::string_view::npos || colon <= kAfterField)
        return std::nullopt;
    // " 管理机=M 串口号=P " exactly, as written above.
    std::string_view values = line.substr(kAfterField, colon - kAfterField);
    if (values.size() < 2 || values.front() != ' ' || values.back() != ' ')
        return std::nullopt;
    values = values.substr(1, values.size() - 2);
    const size_t blank = values.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view manager = values.substr(0, blank);
    const std::string_view port = values.substr(blank + 1);
    if (!manager.starts_with(kManager) || !port.starts_with(kPort))
        return std::nullopt;
    const auto m = Number(manager.substr(kManager.size()));
    const auto p = Number(port.substr(kPort.size()));
    if (!m || !p)
        return std::nullopt;
    return LineLookup{*m, *p};
}

std::string_view ErrorTradeLineReason(std::string_view line) {
    const std::string_view tail = ErrorTradeLineTail(line);
    // A line with no ':' yields itself as tail, which cannot start with ':', so its reason is
    // empty.
    return tail.empty() || tail[0] != ':' ? std::string_view() : tail.substr(1);
}
