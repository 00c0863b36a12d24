/*
 * Converts between CalendarTime and the terminal's six-byte packed BCD clock. Encoding keeps only
 * the last two digits of the year. Decoding takes three bytes as a date or six as a full clock,
 * refuses any byte that is not BCD, and adds 2000 to the year.
 */
#include "bcd_clock.h"

#include <algorithm>

namespace {

// Two year digits on the wire: every year is in this century.
constexpr unsigned kCentury = 2000;

}  // namespace

std::array<uint8_t, kBcdClockLength> EncodeBcdClock(const CalendarTime& time) {
    return {ToBcd(time.year % 100), ToBcd(time.month),  ToBcd(time.day),
            ToBcd(time.hour),       ToBcd(time.minute), ToBcd(time.second)};
}

std::optional<CalendarTime> DecodeBcdClock(std::span<const uint8_t> bytes) {
    if ((bytes.size() != kBcdClockLength && bytes.size() != kBcdDateLength) ||
        !std::ranges::all_of(bytes, IsBcd))
        return std::nullopt;
    CalendarTime time;
    time.year = kCentury + FromBcd(bytes[0]);
    time.month = FromBcd(bytes[1]);
    time.day = FromBcd(bytes[2]);
    if (bytes.size() == kBcdClockLength) {
        time.hour = FromBcd(bytes[3]);
        time.minute = FromBcd(bytes[4]);
        time.second = FromBcd(bytes[5]);
    }
    return time;
}
