// One line of an error-trade file: a raw 27-byte trade record as hex text in bytes 6 to 85,
// anything after it echoed from its last ':'.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/types.h"

constexpr size_t kErrorTradeRecordBytes = 27;
using ErrorTradeRecord = std::array<BYTE, kErrorTradeRecordBytes>;

// The record bytes; none when the line is to be skipped: shorter than 86 bytes, a character
// in the field that is neither a hex digit nor a blank, or a field that does not give exactly
// 27 bytes (a final unpaired digit is dropped).
std::optional<ErrorTradeRecord> ParseErrorTradeLine(std::string_view line);

// From the last ':' (included) to the end; the whole line when it has none.
std::string_view ErrorTradeLineTail(std::string_view line);

// Text from another system for the log: UTF-8 as it is, anything else read as GBK.
std::string DisplayText(std::string_view bytes);
