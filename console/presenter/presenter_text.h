// Texts the presenters write: printf-style lines, bytes in hex, keys, dates.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/types.h"

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Each byte as "%02X " (so a non-empty text ends with a blank).
std::string HexText(std::span<const BYTE> bytes);

// Hex digit pairs with any number of blanks between or inside them; a final unpaired digit is
// dropped. Empty when a character is neither a blank nor a hex digit.
std::optional<std::vector<BYTE>> ParseHexKey(std::string_view text);

// An automation date in the user's locale: the date, and the time unless it is midnight.
std::string DateText(DATE date);
// An automation date as ISO 8601 local time, "2026-12-13T08:30:00"; empty when it is no date.
std::string IsoDateText(DATE date);
