// A line of an error-trade file written from a record: the reverse of ParseErrorTradeLine, so
// that what the console keeps for later reads back as the same 27 bytes and the same reason.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error_trade_line.h"
#include "line_lookup.h"

// "TTTT: " (the record's terminal number), the 27 bytes as "XX " pairs without the last blank,
// then " :" and the reason; no line break. The reason is made one line that reads back whole
// after the last ':': a ':' becomes '：', a line break or other control character a blank, and
// text that is not UTF-8 is read as GBK.
//
// With `lookup`, its values stand between the record and the reason, where the readers of
// error-trade files parse nothing: "TTTT: XX … XX 管理机=1000 串口号=3 :reason".
std::string ErrorTradeLineText(const ErrorTradeRecord& record, std::string_view reason,
                               const std::optional<LineLookup>& lookup = std::nullopt);

// The lookup values a line written above carries; none for a line without them (written
// before they were kept, or by hand) or with anything else between the record and the reason.
std::optional<LineLookup> ErrorTradeLineLookup(std::string_view line);

// The reason a line written above carries: what follows its last ':'.
std::string_view ErrorTradeLineReason(std::string_view line);
