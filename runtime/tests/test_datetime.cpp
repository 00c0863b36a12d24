/*
 * Tests the runtime's automation-date and currency conversions. DATE values count days from
 * 1899-12-30, with the fraction as the time of day. Table-driven tests preset the output to a
 * sentinel, so a refused conversion can be shown to leave it untouched. At builds SYSTEMTIME
 * values with wDayOfWeek zero, and Fields prints every field, including the day of week, for
 * comparison. ScopedLcAll sets LC_ALL for a scope, so locale-dependent formatting can be checked
 * under chosen locales.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "runtime/bstr.h"
#include "runtime/datetime.h"
#include "runtime/variant.h"

namespace {

// Fields left out default to midnight, and wDayOfWeek stays 0, which the refused cases compare
// against.
SYSTEMTIME At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(y);
    st.wMonth = static_cast<WORD>(mo);
    st.wDay = static_cast<WORD>(d);
    st.wHour = static_cast<WORD>(h);
    st.wMinute = static_cast<WORD>(mi);
    st.wSecond = static_cast<WORD>(s);
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

std::string Fields(const SYSTEMTIME& st) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow %u", st.wYear, st.wMonth,
                  st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek);
    return buf;
}

// One second as a fraction of a day, so 0.5 + kSecond is 12:00:01.
constexpr double kSecond = 1.0 / 86400;

TEST(Date, CalendarFieldsToAutomationDate) {
    struct Case {
        SYSTEMTIME st;
        std::optional<double> want;  // nullopt: refused
    };
    const Case cases[] = {
        {At(1899, 12, 30), 0.0},
        {At(1900, 1, 1), 2.0},
        {At(1900, 3, 1), 61.0},  // 1900 was no leap year
        {At(2000, 1, 1), 36526.0},
        {At(2000, 1, 1, 18), 36526.75},
        {At(2024, 2, 29), 45351.0},
        {At(2000, 2, 29), 36585.0},
        {At(100, 1, 1), -657434.0},
        {At(9999, 12, 31), 2958465.0},
        {At(1899, 12, 29, 6), -1.25},
        {At(2000, 1, 1, 0, 0, 0, 499), 36526.0},
        {At(2000, 1, 1, 0, 0, 0, 500), 36526.0 + kSecond},
        {At(1999, 12, 31, 23, 59, 59, 500), 36526.0},
        {At(2023, 2, 29), std::nullopt},
        {At(1900, 2, 29), std::nullopt},
        {At(2024, 2, 30), std::nullopt},
        {At(2024, 4, 31), std::nullopt},
        {At(2024, 0, 1), std::nullopt},
        {At(2024, 13, 1), std::nullopt},
        {At(2024, 1, 0), std::nullopt},
        {At(2024, 1, 32), std::nullopt},
        {At(2024, 1, 1, 24), std::nullopt},
        {At(2024, 1, 1, 0, 60), std::nullopt},
        {At(2024, 1, 1, 0, 0, 60), std::nullopt},
        {At(2024, 1, 1, 0, 0, 0, 1000), std::nullopt},
        {At(99, 12, 31), std::nullopt},
        {At(10000, 1, 1), std::nullopt},
        {At(9999, 12, 31, 23, 59, 59, 500), std::nullopt},  // rounds into the year 10000
    };
    for (const Case& c : cases) {
        // The sentinel must survive every refused case.
        DATE date = 12345.0;
        const int ok = SystemTimeToVariantTime(&c.st, &date);
        if (c.want) {
            EXPECT_NE(ok, 0) << Fields(c.st);
            EXPECT_NEAR(date, *c.want, 1e-9) << Fields(c.st);
        } else {
            EXPECT_EQ(ok, 0) << Fields(c.st);
            EXPECT_EQ(date, 12345.0) << Fields(c.st);
        }
    }
}

TEST(Date, AutomationDateToCalendarFields) {
    struct Case {
        double date;
        const char* want;  // nullptr: refused
    };
    const Case cases[] = {
        {0.0, "1899-12-30 00:00:00.000 dow 6"},
        {2.0, "1900-01-01 00:00:00.000 dow 1"},
        {36526.0, "2000-01-01 00:00:00.000 dow 6"},
        {45000.75, "2023-03-15 18:00:00.000 dow 3"},
        {-1.25, "1899-12-29 06:00:00.000 dow 5"},
        {-1.0, "1899-12-29 00:00:00.000 dow 5"},
        {-0.25, "1899-12-30 06:00:00.000 dow 6"},
        {-657434.5, "0100-01-01 12:00:00.000 dow 5"},
        {2958465.5, "9999-12-31 12:00:00.000 dow 5"},
        // To the nearest second, carrying into the next day.
        {0.5 + 0.4 * kSecond, "1899-12-30 12:00:00.000 dow 6"},
        {0.5 + 0.6 * kSecond, "1899-12-30 12:00:01.000 dow 6"},
        {1.0 - 0.2 * kSecond, "1899-12-31 00:00:00.000 dow 0"},
        {-1.0 - 86399.7 * kSecond, "1899-12-30 00:00:00.000 dow 6"},
        {2958466.0, nullptr},
        {2958465.0 + 86399.7 * kSecond, nullptr},
        {-657435.0, nullptr},
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const Case& c : cases) {
        // At leaves wDayOfWeek at 0, which is why refused cases expect "dow 0".
        SYSTEMTIME st = At(2001, 2, 3);
        const int ok = VariantTimeToSystemTime(c.date, &st);
        if (c.want) {
            EXPECT_NE(ok, 0) << c.date;
            EXPECT_EQ(Fields(st), c.want) << c.date;
        } else {
            EXPECT_EQ(ok, 0) << c.date;
            EXPECT_EQ(Fields(st), "2001-02-03 00:00:00.000 dow 0") << c.date;
        }
    }
}

TEST(Date, NegativeDatesRoundTrip) {
    // The last value is the final whole second of day -657433, one day after the earliest accepted
    // date.
    for (double date : {-1.25, -2.75, -400.5, -657433.999988426}) {
        SYSTEMTIME st{};
        ASSERT_NE(VariantTimeToSystemTime(date, &st), 0) << date;
        DATE back = 0;
        ASSERT_NE(SystemTimeToVariantTime(&st, &back), 0) << date;
        EXPECT_NEAR(back, date, 1e-9) << date;
    }
}

// Sets LC_ALL for the scope and restores it after.
class ScopedLcAll {
  public:
    explicit ScopedLcAll(const char* value) {
        // getenv's pointer can be invalidated by the later setenv, so the value is copied into
        // saved_.
        const char* saved = std::getenv("LC_ALL");
        had_ = saved != nullptr;
        if (had_)
            saved_ = saved;
        setenv("LC_ALL", value, 1);
    }
    ~ScopedLcAll() {
        if (had_) {
            setenv("LC_ALL", saved_.c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
    }

  private:
    bool had_ = false;
    std::string saved_;
};

TEST(Date, LocalesWithoutADateFormatGiveIso8601) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "no_SUCH.locale"}) {
        ScopedLcAll lc(name);
        // Midnight prints the date alone. 3e6 is past 2958465, the last accepted day, so it gives
        // an empty string.
        EXPECT_EQ(DateToLocaleText(36526.0), "2000-01-01") << name;  // midnight: the date alone
        EXPECT_EQ(DateToLocaleText(45000.75 + kSecond), "2023-03-15 18:00:01") << name;
        EXPECT_EQ(DateToLocaleText(-1.25), "1899-12-29 06:00:00") << name;
        EXPECT_EQ(DateToLocaleText(3e6), "") << name;

        VARIANT v;
        VariantInit(&v);
        v.vt = VT_DATE;
        v.date = 36526.5;
        // Converting in place from VT_DATE to VT_BSTR uses the same fallback text, and 36526.5 is
        // noon.
        EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
        EXPECT_EQ(Utf8FromBstr(v.bstrVal), "2000-01-01 12:00:00") << name;
        VariantClear(&v);
    }
}

TEST(Date, AChineseLocaleKeepsItsOwnFormat) {
    // The tests' own locale folder holds zh_CN.UTF-8, whatever the machine has installed.
    const char* saved = std::getenv("LOCPATH");
    const std::string old = saved ? saved : "";
    // Points locale lookup at the tests' folder. newlocale then checks that zh_CN.UTF-8 is really
    // there, so its absence fails with a message rather than a misleading comparison.
    setenv("LOCPATH", VKTM_TEST_LOCPATH, 1);
    locale_t zh = newlocale(LC_TIME_MASK, "zh_CN.UTF-8", static_cast<locale_t>(0));
    ASSERT_NE(zh, static_cast<locale_t>(0)) << "no zh_CN.UTF-8 in " << VKTM_TEST_LOCPATH;
    freelocale(zh);
    {
        ScopedLcAll c("C");  // first another locale, which must not stay in use
        // Runs under "C" first, so the zh_CN result shows the text follows the current LC_ALL
        // rather than a format kept from an earlier call.
        EXPECT_EQ(DateToLocaleText(45000.75 + kSecond), "2023-03-15 18:00:01");
    }
    ScopedLcAll lc("zh_CN.UTF-8");
    const std::string text = DateToLocaleText(45000.75 + kSecond);
    // Only the year marker is checked, leaving the rest of the format to the locale data.
    EXPECT_NE(text.find("2023年"), std::string::npos) << text;
    if (saved)
        setenv("LOCPATH", old.c_str(), 1);
    else
        unsetenv("LOCPATH");
}

TEST(Date, CurrentLocalDateIsNearTheSystemClock) {
    // Local time differs from UTC by at most 14 hours.
    const double utc = static_cast<double>(std::time(nullptr)) / 86400 + 25569;
    // 25569 is the automation date of 1970-01-01: 36526 for 2000-01-01 minus the 10957 days from
    // 1970 to 2000. A tolerance of 15 hours covers a 14-hour offset with an hour to spare.
    EXPECT_NEAR(CurrentLocalDate(), utc, 15.0 / 24);
}

TEST(Currency, FromDoubleRoundsTiesToEven) {
    struct Case {
        double value;
        HRESULT hr;
        int64_t want;
    };
    const Case cases[] = {
        {0.29, S_OK, 2900},
        {12.34, S_OK, 123400},
        {-0.00005, S_OK, 0},
        {0.00005, S_OK, 0},
        {0.00025, S_OK, 2},
        {0.00035, S_OK, 4},
        {-0.00035, S_OK, -4},
        {0.12345, S_OK, 1234},
        {1.23456, S_OK, 12346},
        {922337203685477.0, S_OK, 9223372036854769664},  // the nearest double of the product
        {-922337203685477.0, S_OK, -9223372036854769664},
        {1e15, DISP_E_OVERFLOW, 7},
        {-1e15, DISP_E_OVERFLOW, 7},
        {std::numeric_limits<double>::quiet_NaN(), DISP_E_OVERFLOW, 7},
        {std::numeric_limits<double>::infinity(), DISP_E_OVERFLOW, 7},
    };
    for (const Case& c : cases) {
        // Starting at 7 shows that a refused value leaves the output untouched.
        CY cy{7};
        EXPECT_EQ(VarCyFromR8(c.value, &cy), c.hr) << c.value;
        EXPECT_EQ(cy.int64, c.want) << c.value;
    }
    double back = 0;
    EXPECT_EQ(VarR8FromCy(CY{123400}, &back), S_OK);
    // 123400 divided by 10000 must compare exactly equal to the literal 12.34.
    EXPECT_EQ(back, 12.34);
    EXPECT_EQ(VarCyFromR8(1.0, nullptr), E_INVALIDARG);
}

}  // namespace
