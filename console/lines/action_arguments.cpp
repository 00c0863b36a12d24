/*
 * Reads argument words strictly into integers, yuan amounts and OLE dates, throwing UsageError
 * with a translated message that names the argument and quotes the bad text. Integers go through
 * from_chars, amounts through ReadAmount, and dates through fixed-position digit checks before
 * SystemTimeToVariantTime.
 */
#include "action_arguments.h"

#include <charconv>
#include <string_view>

#include "field_reader.h"
#include "runtime/datetime.h"
#include "translated.h"

namespace {

// Returns -1 when any of the `count` characters is missing or not a digit, so callers test for a
// negative; Digits("2024-01-15", 5, 2) is 1.
int Digits(std::string_view text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

int IntArgument(const std::string& text, const char* what) {
    int value = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes no '+', so one is skipped: "+5" gives 5, while "+" alone leaves an empty
    // range and "++5" a bad one, both refused.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    // stop != end refuses trailing text such as "12a"; ec refuses a value beyond int, such as
    // "99999999999".
    if (text.empty() || ec != std::errc() || stop != end)
        throw UsageError(TextFormat(_("%s must be a whole number: '%s'"), what, text.c_str()));
    return value;
}

// Both bounds are inclusive.
int IntArgument(const std::string& text, const char* what, int min, int max) {
    const int value = IntArgument(text, what);
    if (value < min || value > max)
        throw UsageError(TextFormat(_("%s must be %d to %d: '%s'"), what, min, max, text.c_str()));
    return value;
}

double YuanArgument(const std::string& text, const char* what) {
    // Read as the window reads its amount fields; strtod alone would also take hex,
    // exponents, "inf" and "nan".
    const Amount amount = ReadAmount(text);
    // Too many decimals gets its own message; every other ReadAmount error shares the range
    // message.
    if (amount.error == FieldError::TooPrecise)
        throw UsageError(
            TextFormat(_("%s has more than two decimals (cents): '%s'"), what, text.c_str()));
    if (amount.error != FieldError::None)
        throw UsageError(TextFormat(_("%s must be an amount in yuan from 0 to 21474836.47: '%s'"),
                                    what, text.c_str()));
    return amount.Yuan();
}

double DateArgument(const std::string& text, const char* what) {
    const auto bad = [&] {
        return UsageError(
            TextFormat(_("%s must be YYYY-MM-DD [HH:MM[:SS]]: '%s'"), what, text.c_str()));
    };
    SYSTEMTIME st{};
    // The digits are read before the length is checked; Digits returns -1 past the end, so a short
    // text fails either way. In "2024-1-15", month reads "1-" and gives -1.
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    if (text.size() < 10 || year < 0 || month < 0 || day < 0 || text[4] != '-' || text[7] != '-')
        throw bad();
    int hour = 0, minute = 0, second = 0;
    // Only lengths 10, 16 and 19 pass; "2024-01-15 10:20" is 16 long and takes no seconds.
    if (text.size() > 10) {
        if ((text[10] != ' ' && text[10] != 'T') || (text.size() != 16 && text.size() != 19))
            throw bad();
        hour = Digits(text, 11, 2);
        minute = Digits(text, 14, 2);
        if (text[13] != ':' || hour < 0 || minute < 0)
            throw bad();
        if (text.size() == 19) {
            second = Digits(text, 17, 2);
            if (text[16] != ':' || second < 0)
                throw bad();
        }
    }
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    DATE date = 0;
    // A date the conversion cannot turn into a DATE is refused with the same message.
    if (!SystemTimeToVariantTime(&st, &date))
        throw bad();
    return date;
}
