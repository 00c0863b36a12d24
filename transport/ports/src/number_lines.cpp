#include "number_lines.h"

#include <cstdlib>

namespace trelkon {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

NumberLine ParseNumberLine(const std::string& text) {
    NumberLine line;
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return line;
    const std::string key = Trim(text.substr(0, equals));
    char* end = nullptr;
    line.number = std::strtol(key.c_str(), &end, 10);
    line.path = Trim(text.substr(equals + 1));
    line.valid = !key.empty() && *end == '\0' && !line.path.empty();
    return line;
}

}  // namespace trelkon
