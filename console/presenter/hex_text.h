// Bytes as hex text, and hex text (a download key as typed) back to bytes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/types.h"

// Each byte as "%02X " (so a non-empty text ends with a blank).
std::string HexText(std::span<const BYTE> bytes);

// Hex digit pairs with any number of blanks between or inside them; a final unpaired digit is
// dropped. Empty when a character is neither a blank nor a hex digit.
std::optional<std::vector<BYTE>> ParseHexKey(std::string_view text);
