// printf-style formatting into a std::string, for the presenters' log lines.
#pragma once

#include <string>

// printf into a string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
