/*
 * Helpers that turn field text into ints, packed IPv4 addresses, currency and dates. They use
 * std::from_chars and check that it consumed the whole text, so text with a valid prefix and
 * trailing characters is rejected instead of read as that prefix.
 */
#include "field_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "translated.h"

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int DialogInt(std::string_view text) {
    text = Trimmed(text);
    // std::from_chars accepts a leading '-' but not '+', so the '+' is removed by hand.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

int NumberInRange(std::string_view text, int min, int max, const char* what) {
    int value = 0;
    // Unlike DialogInt, this accepts no blanks and no '+', and refuses empty text explicitly.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max)
        throw std::invalid_argument(
            TextFormat(_("%s must be %d to %d: '%s'"), what, min, max, std::string(text).c_str()));
    return value;
}

uint32_t PackIpAddress(std::string_view text) {
    text = Trimmed(text);
    uint32_t packed = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int field = 0; field < 4; ++field) {
        if (field > 0) {
            if (p == end || *p != '.')
                return 0;
            ++p;
        }
        unsigned value = 0;
        const auto [next, ec] = std::from_chars(p, end, value);
        if (ec != std::errc() || next == p || next - p > 3 || value > 255)
            return 0;
        packed = packed << 8 | value;
        p = next;
    }
    return p == end ? packed : 0;
}

CY CurrencyFromYuan(double yuan) {
    // Rounded to the currency's own precision: most typed amounts have no exact binary form
    // (0.29 is 0.28999...), and truncating the product would take a cent off them.
    const double units = std::nearbyint(yuan * 10000.0);
    constexpr double kLimit = 9223372036854775808.0;  // 2^63, the first value beyond int64
    // Converting a double at or beyond 2^63 to int64 is undefined, so NaN and those values
    // saturate before the cast.
    if (std::isnan(units) || units >= kLimit)
        return CY{std::numeric_limits<int64_t>::max()};
    if (units < -kLimit)
        return CY{std::numeric_limits<int64_t>::min()};
    return CY{static_cast<int64_t>(units)};
}

DATE ComposeDateTime(DATE date, DATE time) {
    // The whole-day part of date plus the fractional part of time: 45000.75 and 3.25 give
    // 45000.25.
    return std::trunc(date) + (time - std::trunc(time));
}
