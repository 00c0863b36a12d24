// Field encodings of the terminal protocol: packed BCD and money in cents.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "runtime/variant.h"

constexpr BYTE ToBcd(unsigned value) {
    return static_cast<BYTE>(((value / 10) % 10) * 16 + value % 10);
}
constexpr unsigned FromBcd(BYTE b) {
    return (b >> 4) * 10u + (b & 0x0Fu);
}
// Both digits 0-9: a byte that is not would still convert, to a number it never meant.
constexpr bool IsBcd(BYTE b) {
    return (b >> 4) <= 9 && (b & 0x0Fu) <= 9;
}

// Currency counts ten-thousandths, the wire counts cents; the division truncates towards zero.
// Empty when the amount does not fit the signed 32 bits of the wire.
constexpr std::optional<LONG> CentsFromCurrency(CY amount) {
    const int64_t cents = amount.int64 / 100;
    if (cents < std::numeric_limits<LONG>::min() || cents > std::numeric_limits<LONG>::max())
        return std::nullopt;
    return static_cast<LONG>(cents);
}
constexpr CY CurrencyFromCents(LONG cents) {
    return CY{static_cast<int64_t>(cents) * 100};
}
