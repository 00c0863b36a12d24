// "N=PATH" lines, the form of both the VKTM_SERIAL_MAP file and the binding file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trelkon {

std::string Trim(const std::string& text);

// A line of the file as a message shows it: at most `most` bytes (whole UTF-8 characters),
// then "…" when cut, so a line of a megabyte does not become a message of one.
std::string ShownLine(const std::string& text, size_t most = 80);

// The file's lines, split at '\n'.
std::vector<std::string> SplitLines(const std::string& bytes);

struct NumberLine {
    bool valid = false;
    long number = 0;
    std::string path;
};

// One "N=PATH" line, blanks around N and PATH removed; invalid when N is not a whole number
// or PATH is empty.
NumberLine ParseNumberLine(const std::string& text);

}  // namespace trelkon
