// The arguments of a terminal action as words (vktm's command line, a batch line, what the
// site window's choosers give): each read strictly, a wrong one refused with what was wrong.
#pragma once

#include <stdexcept>
#include <string>

// A command line (or batch line) that cannot be run; exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Strict argument values; each throws UsageError naming `what`.
int IntArgument(const std::string& text, const char* what);
// Also refuses a value outside min..max: the command line never sends a value's low bits.
int IntArgument(const std::string& text, const char* what, int min, int max);
// Decimal yuan ("12.5") with at most two decimals, no hex or exponent, from 0 to the 32-bit
// cents a terminal holds (ReadAmount, as the window's amount fields).
double YuanArgument(const std::string& text, const char* what);
// "YYYY-MM-DD", optionally followed by " HH:MM" or " HH:MM:SS" (or 'T' for the blank).
double DateArgument(const std::string& text, const char* what);
