// Automation dates: days since 1899-12-30 as a double, the fraction being the time of day.
// Before the epoch the integer part counts days back and the fraction still adds time
// (-1.25 is 1899-12-29 06:00).
#pragma once

#include <string>

#include "runtime/types.h"

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;  // 0 = Sunday; ignored on input
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};

// Both return nonzero on success. Invalid fields (month 13, day 32, Feb 30, hour 24, years
// outside 100..9999) give 0 and leave the output unchanged. Times are rounded to the second.
VKRT_API int SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out);
VKRT_API int VariantTimeToSystemTime(DATE date, SYSTEMTIME* out);

// The date, and the time of day unless it is exactly midnight, in the user's locale (LC_TIME
// of the environment); ISO 8601 ("2024-01-16 09:05:00") in C, POSIX and C.UTF-8.
VKRT_API std::string DateToLocaleText(DATE date);

// The host's local time now, as an automation date.
VKRT_API DATE CurrentLocalDate();
