// Field values of the terminal protocol in the console's own types: money in cents, and the
// BCD clock (bcd_clock.h) as a DATE.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "bcd_clock.h"
#include "runtime/datetime.h"
#include "runtime/variant.h"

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

// The calendar time of `date`; empty when it is no calendar date.
inline std::optional<CalendarTime> CalendarFromDate(DATE date) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return std::nullopt;
    return CalendarTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

// The DATE of `time`; empty for a day the calendar does not have.
inline std::optional<DATE> DateFromCalendar(const CalendarTime& time) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(time.year);
    st.wMonth = static_cast<WORD>(time.month);
    st.wDay = static_cast<WORD>(time.day);
    st.wHour = static_cast<WORD>(time.hour);
    st.wMinute = static_cast<WORD>(time.minute);
    st.wSecond = static_cast<WORD>(time.second);
    DATE date = 0;
    if (!SystemTimeToVariantTime(&st, &date))
        return std::nullopt;
    return date;
}
