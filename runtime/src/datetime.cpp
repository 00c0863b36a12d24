// Automation dates: calendar conversion, locale text and the current local time.
#include "runtime/datetime.h"

#include <langinfo.h>
#include <locale.h>
#include <time.h>
#include <wchar.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bstr.h"

namespace {

constexpr int64_t kEpochOffset = 25569;  // 1899-12-30 to 1970-01-01
constexpr int64_t kFirstDay = -657434;   // 0100-01-01
constexpr int64_t kLastDay = 2958465;    // 9999-12-31
constexpr int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Shifts the year so it starts in March, which puts the leap day last. Floor division splits
    // the year into 400-year eras of 146097 days. For 1970-01-01: y = 1969, era 4, yoe 369, doy
    // 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of DaysFromCivil. doe is the day within the era (0 to 146096), yoe is the year within it
// corrected for leap days, and mp counts months from March.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(unsigned y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12 to index kDays; SystemTimeToVariantTime checks the month before calling.
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// Before the epoch the time of day is added away from zero: day -1 at 06:00 is -1.25.
DATE Compose(int64_t day, double seconds) {
    const double fraction = seconds / kSecondsPerDay;
    return day >= 0 ? static_cast<double>(day) + fraction : static_cast<double>(day) - fraction;
}

// Wide text (UTF-32 on this platform) to UTF-8.
std::string Utf8FromWide(const wchar_t* text) {
    std::u16string wide;
    for (; *text; ++text) {
        auto cp = static_cast<char32_t>(*text);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            wide.push_back(cp < 0x10000 ? static_cast<char16_t>(cp) : u'\uFFFD');
        }
    }
    return Utf8FromUtf16(wide);
}

// C, POSIX and C.<codeset>: the locales without dates of their own.
bool HasNoDateFormat(const char* name) {
    return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

}  // namespace

int SystemTimeToVariantTime(const SYSTEMTIME* st, DATE* out) {
    if (!st || !out)
        return 0;
    // Rejects years outside 100 to 9999, a day past the month's length (Feb 29 only in leap years)
    // and out-of-range clock fields. On failure it returns 0 and leaves out untouched.
    if (st->wYear < 100 || st->wYear > 9999 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999) {
        return 0;
    }
    int64_t day = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kEpochOffset;
    int64_t seconds = st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    // Milliseconds round to the nearest second: 499 drops and 500 rounds up. So 23:59:59.500
    // reaches 86400 seconds and rolls into the next day.
    if (st->wMilliseconds >= 500)
        ++seconds;
    if (seconds == kSecondsPerDay) {
        ++day;
        seconds = 0;
    }
    // The rollover from 9999-12-31 23:59:59.500 passes kLastDay and fails.
    if (day > kLastDay)
        return 0;
    *out = Compose(day, static_cast<double>(seconds));
    return 1;
}

int VariantTimeToSystemTime(DATE date, SYSTEMTIME* out) {
    // An open interval, written so that NaN, which compares false, is rejected too.
    if (!out || !(date > kFirstDay - 1.0 && date < kLastDay + 1.0))
        return 0;
    // Truncation toward zero gives the day, and fabs gives the time of day for negative dates. For
    // example, -1.25 gives day -1 and 0.25 × 86400 = 21600 s, which is 06:00.
    const double whole = std::trunc(date);
    int64_t day = static_cast<int64_t>(whole);
    auto seconds = static_cast<int64_t>(std::floor(std::fabs(date - whole) * kSecondsPerDay + 0.5));
    if (seconds >= kSecondsPerDay) {
        ++day;  // the calendar day after, for negative dates as well
        seconds = 0;
    }
    if (day < kFirstDay || day > kLastDay)
        return 0;
    int64_t year = 0;
    unsigned month = 0;
    unsigned mday = 0;
    CivilFromDays(day - kEpochOffset, &year, &month, &mday);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(mday);
    // The double modulo keeps negative days in 0 to 6, with Sunday as 0. Day 25569 gives 25569 % 7
    // = 5, and (5 + 6) % 7 = 4, which is Thursday.
    st.wDayOfWeek = static_cast<WORD>(((day % 7 + 7) % 7 + 6) % 7);  // day 0 was a Saturday
    st.wHour = static_cast<WORD>(seconds / 3600);
    st.wMinute = static_cast<WORD>(seconds / 60 % 60);
    st.wSecond = static_cast<WORD>(seconds % 60);
    *out = st;
    return 1;
}

namespace {

// LC_TIME as the environment names it; an unknown locale falls back to "C". Loading a locale
// reads its files, so each thread keeps the one it loaded until the environment names another.
locale_t EnvironmentTimeLocale() {
    // Per-thread cache. The destructor frees the loaded locale when the thread ends.
    struct Loaded {
        std::string names;
        locale_t loc = static_cast<locale_t>(0);
        ~Loaded() {
            if (loc)
                freelocale(loc);
        }
    };
    thread_local Loaded loaded;
    std::string names;
    // The cache key is the values of the four variables joined with newlines, so a change to any
    // of them makes the next call reload.
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"}) {
        const char* value = std::getenv(var);
        names += value ? value : "";
        names += '\n';
    }
    if (loaded.loc && loaded.names == names)
        return loaded.loc;
    // "" takes LC_TIME from the environment. If that fails, "C" is tried; if both fail, null is
    // returned, which DateToLocaleText checks.
    locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (!loc)
        loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    // The old locale is freed only after the new one is loaded. A returned locale stays valid
    // until this thread's next call sees a changed environment.
    if (loaded.loc)
        freelocale(loaded.loc);
    loaded.loc = loc;
    loaded.names = names;
    return loc;
}

}  // namespace

// Returns an empty string for a date out of range, and also when no locale could be loaded.
std::string DateToLocaleText(DATE date) {
    SYSTEMTIME st;
    if (!VariantTimeToSystemTime(date, &st))
        return {};
    struct tm tm {};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_wday = st.wDayOfWeek;
    // Day of the year, counted as the difference from January 1 of the same year.
    tm.tm_yday = static_cast<int>(DaysFromCivil(st.wYear, st.wMonth, st.wDay) -
                                  DaysFromCivil(st.wYear, 1, 1));
    const locale_t loc = EnvironmentTimeLocale();
    if (!loc)
        return {};
    // The C locale's "MM/DD/YY" is nobody's own format and reads differently from country to
    // country: such locales get ISO 8601.
    const bool iso = HasNoDateFormat(nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc));
    wchar_t buf[128];  // wide output avoids depending on the locale's codeset
    std::string text;
    if (wcsftime_l(buf, sizeof buf / sizeof buf[0], iso ? L"%Y-%m-%d" : L"%x", &tm, loc) > 0) {
        text = Utf8FromWide(buf);
    }
    // The time part is added only when it is not midnight, so a whole-day DATE renders as the date
    // alone.
    if ((st.wHour || st.wMinute || st.wSecond) &&
        wcsftime_l(buf, sizeof buf / sizeof buf[0], iso ? L"%H:%M:%S" : L"%X", &tm, loc) > 0) {
        // A separating space is added only when the date part was produced.
        text += (text.empty() ? "" : " ") + Utf8FromWide(buf);
    }
    return text;
}

DATE CurrentLocalDate() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    localtime_r(&now.tv_sec, &local);
    const int64_t day =
        DaysFromCivil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday)) +
        kEpochOffset;
    // Nanoseconds are kept as a fraction of a second, whereas SystemTimeToVariantTime rounds to
    // whole seconds.
    const double seconds =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + now.tv_nsec / 1e9;
    return Compose(day, seconds);
}
