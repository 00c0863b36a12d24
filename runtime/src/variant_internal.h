// Shared by the VARIANT sources: exact decimal values, rounding, and text in and out.
#pragma once

#include <charconv>
#include <string>

#include "runtime/variant.h"

namespace vkrt::detail {

using u128 = unsigned __int128;

constexpr u128 kDecimalMax = (static_cast<u128>(1) << 96) - 1;
constexpr int kMaxScale = 28;

// An exact value: (-1)^neg * mag / 10^scale. Integers, currency, decimals and parsed text.
struct Exact {
    bool neg = false;
    u128 mag = 0;
    int scale = 0;
};

u128 Pow10(int n);
// mag / 10^drop, rounded half to even.
u128 DivRoundEven(u128 mag, int drop);
// Rounds half to even independently of the floating-point rounding mode.
double RoundEven(double x);
std::string Digits(u128 mag);

Exact ExactFromSigned(int64_t v);
Exact ExactFromDecimal(const DECIMAL& d);
DECIMAL DecimalFromExact(const Exact& x);  // x.mag must fit 96 bits
bool ValidDecimal(const DECIMAL& d);
// A vt this runtime understands, alone or with VT_ARRAY / VT_BYREF.
bool IsValidVartype(VARTYPE vt);

// Converts digits * 10^exponent to a float type, correctly rounded.
template <class F>
HRESULT RealFromDigits(const std::string& digits, int64_t exponent, F* out) {
    if (digits.find_first_not_of('0') == std::string::npos) {
        *out = 0;
        return S_OK;
    }
    const std::string text = digits + "e" + std::to_string(exponent);
    F value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too small underflows to zero; too large does not fit.
        if (static_cast<int64_t>(digits.size()) + exponent <= 0) {
            *out = 0;
            return S_OK;
        }
        return DISP_E_OVERFLOW;
    }
    if (ec != std::errc() || end != text.data() + text.size())
        return DISP_E_TYPEMISMATCH;
    *out = value;
    return S_OK;
}

template <class F>
HRESULT RealFromExact(const Exact& x, F* out) {
    F value{};
    HRESULT hr = RealFromDigits(Digits(x.mag), -x.scale, &value);
    if (FAILED(hr))
        return hr;
    *out = x.neg ? -value : value;
    return S_OK;
}

// Text out: "-12.34" with trailing fraction zeros removed; doubles with `precision`
// significant digits and an upper-case exponent.
std::string TextFromExact(const Exact& x);
std::string TextFromReal(double value, int precision);

// The text of a BSTR without surrounding blanks; false for text beyond ASCII.
bool AsciiTrimmed(BSTR text, std::string* out);

// A number in text: [sign] digits [. digits] [e [sign] digits], surrounding blanks allowed.
// Gives an exact value when it fits a decimal, otherwise the nearest double.
struct ParsedNumber {
    bool exact = true;
    Exact value;
    double real = 0;
};
HRESULT ParseNumber(BSTR text, ParsedNumber* out);
// "YYYY-MM-DD", optionally followed by a blank or 'T' and "HH:MM" or "HH:MM:SS".
HRESULT ParseDate(BSTR text, DATE* out);

}  // namespace vkrt::detail
