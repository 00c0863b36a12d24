/*
 * Trims blanks and tabs around the text and skips one leading '+'. from_chars must then consume
 * everything up to the trimmed end: " 12 " gives 12, while "12a", a lone "+" or an all-blank text
 * log an entry and fail.
 */
#include "manager_number.h"

#include <charconv>
#include <optional>

#include "error_log.h"

bool ManagerNumber(const std::string& text, int& value) {
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    if (first != std::string::npos) {
        const char* begin = text.data() + first + (text[first] == '+' ? 1 : 0);
        const char* end = text.data() + last + 1;
        const auto [stop, ec] = std::from_chars(begin, end, value);
        if (begin != end && ec == std::errc() && stop == end)
            return true;
    }
    ErrorLog::WriteEntry("ManagerNumber", "管理机编号不是整数：\"" + text + "\"", std::nullopt, 2);
    return false;
}
