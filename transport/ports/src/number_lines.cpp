/*
 * Splits a file's bytes into lines and parses "N=PATH" lines, dropping spaces, tabs and carriage
 * returns around each part. ShownLine shortens a long line before it goes into a message.
 */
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

std::string ShownLine(const std::string& text, size_t most) {
    if (text.size() <= most)
        return text;
    size_t end = most;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to that
    // character's first byte and leaves it out: with most 80 and a character starting at byte 79,
    // only bytes 0 to 78 are kept.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;  // not inside a character
    return text.substr(0, end) + "…";
}

std::vector<std::string> SplitLines(const std::string& bytes) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find('\n', at);
        // A last line without '\n' is still kept, and a closing '\n' adds no empty line.
        lines.push_back(bytes.substr(at, end == std::string::npos ? end : end - at));
        at = end == std::string::npos ? bytes.size() : end + 1;
    }
    return lines;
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
    // strtol stops at the first non-digit, so a key such as "3x" leaves end at 'x' and the line is
    // invalid.
    line.valid = !key.empty() && *end == '\0' && !line.path.empty();
    return line;
}

}  // namespace trelkon
