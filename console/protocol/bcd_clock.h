// The terminal's time in packed BCD, as the clock commands, the re-collection date range and
// the trade records carry it: year (two digits, this century), month, day, hour, minute,
// second, one byte each. Plain C++.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

constexpr uint8_t ToBcd(unsigned value) {
    return static_cast<uint8_t>(((value / 10) % 10) * 16 + value % 10);
}
constexpr unsigned FromBcd(uint8_t b) {
    return (b >> 4) * 10u + (b & 0x0Fu);
}
// Both digits 0-9: a byte that is not would still convert, to a number it never meant.
constexpr bool IsBcd(uint8_t b) {
    return (b >> 4) <= 9 && (b & 0x0Fu) <= 9;
}

// A time of the calendar; whether it is a real date is for the caller's calendar to say.
struct CalendarTime {
    unsigned year = 2000;  // full year
    unsigned month = 1;
    unsigned day = 1;
    unsigned hour = 0;
    unsigned minute = 0;
    unsigned second = 0;
    bool operator==(const CalendarTime&) const = default;
};

inline constexpr size_t kBcdClockLength = 6;
inline constexpr size_t kBcdDateLength = 3;  // year, month and day alone

// The six bytes of `time`; the year goes by its last two digits.
std::array<uint8_t, kBcdClockLength> EncodeBcdClock(const CalendarTime& time);
// The time of the first `bytes.size()` of the six bytes (3: a date, 6: a clock); the rest stay
// as CalendarTime has them. Empty when a byte is not BCD or the count is neither.
std::optional<CalendarTime> DecodeBcdClock(std::span<const uint8_t> bytes);
