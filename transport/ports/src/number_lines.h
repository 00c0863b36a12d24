// "N=PATH" lines, the form of both the VKTM_SERIAL_MAP file and the binding file.
#pragma once

#include <string>

namespace trelkon {

std::string Trim(const std::string& text);

struct NumberLine {
    bool valid = false;
    long number = 0;
    std::string path;
};

// One "N=PATH" line, blanks around N and PATH removed; invalid when N is not a whole number
// or PATH is empty.
NumberLine ParseNumberLine(const std::string& text);

}  // namespace trelkon
