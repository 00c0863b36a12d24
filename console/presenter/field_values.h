// Values taken from operator fields: integers, IPv4 addresses, amounts and dates.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/variant.h"

// The text without the blanks (spaces, tabs) around it.
std::string_view Trimmed(std::string_view text);

// A signed decimal integer, blanks around it allowed; empty text, other characters or a value
// outside 32 bits give 0.
int DialogInt(std::string_view text);
// A decimal integer from min to max, nothing else; throws std::invalid_argument naming `what`:
// "the serial port number must be 1 to 255: 'x'".
int NumberInRange(std::string_view text, int min, int max, const char* what);

// "A.B.C.D" packed with A in the most significant byte; anything else gives 0 (no address).
uint32_t PackIpAddress(std::string_view text);

// Yuan to currency (ten-thousandths), rounded to the nearest ten-thousandth, so 0.29 gives
// 2900 and 1.5 gives 15000. Amounts beyond the currency range saturate (and are then refused
// by the wire).
CY CurrencyFromYuan(double yuan);

// The day of `date` with the time of day of `time`.
DATE ComposeDateTime(DATE date, DATE time);
