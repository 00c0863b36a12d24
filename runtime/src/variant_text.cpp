// Numbers and dates as text: strict parsing and C-locale formatting.
#include <algorithm>
#include <charconv>
#include <string_view>

#include "runtime/datetime.h"
#include "variant_internal.h"

namespace vkrt::detail {

namespace {

bool IsBlank(char16_t c) {
    // Only space and tab count as blanks.
    return c == u' ' || c == u'\t';
}

}  // namespace

// For mag 5 at scale 3, "5" is padded to "0005" and the point is inserted, giving "0.005". Mag
// 1200 at scale 2 gives "12.00", then "12". Negative zero gets no sign.
std::string TextFromExact(const Exact& x) {
    std::string digits = Digits(x.mag);
    if (x.scale > 0) {
        if (static_cast<int>(digits.size()) <= x.scale) {
            // Padding to scale + 1 digits keeps at least one digit before the point.
            digits.insert(0, static_cast<size_t>(x.scale) + 1 - digits.size(), '0');
        }
        digits.insert(digits.size() - static_cast<size_t>(x.scale), 1, '.');
        digits.erase(digits.find_last_not_of('0') + 1);
        if (digits.back() == '.')
            digits.pop_back();
    }
    return (x.neg && x.mag != 0 ? "-" : "") + digits;
}

std::string TextFromReal(double value, int precision) {
    // Both zeros, including -0.0, give "0"; so does a formatting failure below.
    if (value == 0)
        return "0";
    char buf[64];
    // General format with precision significant digits, so 1e20 at precision 15 prints "1e+20",
    // then the E is made upper case.
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, precision);
    if (ec != std::errc())
        return "0";
    std::string s(buf, end);
    for (char& c : s) {
        if (c == 'e')
            c = 'E';
    }
    return s;
}

bool AsciiTrimmed(BSTR text, std::string* out) {
    // A null BSTR is read as empty text.
    std::u16string_view view(text ? text : u"", SysStringLen(text));
    while (!view.empty() && IsBlank(view.front()))
        view.remove_prefix(1);
    while (!view.empty() && IsBlank(view.back()))
        view.remove_suffix(1);
    out->clear();
    for (char16_t c : view) {
        // Any non-ASCII unit or embedded NUL makes the result false; out may then hold only part
        // of the text.
        if (c >= 0x80 || c == 0)
            return false;
        out->push_back(static_cast<char>(c));
    }
    return true;
}

HRESULT ParseNumber(BSTR text, ParsedNumber* out) {
    std::string s;
    if (!AsciiTrimmed(text, &s))
        return DISP_E_TYPEMISMATCH;
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        neg = s[i++] == '-';
    std::string digits;
    int64_t exponent = 0;
    bool anyDigit = false;
    // All digits are collected into one string, and each fraction digit lowers the exponent.
    // "-12.50e1" gives digits "1250" and exponent -2 + 1 = -1.
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        digits.push_back(s[i]);
        anyDigit = true;
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            digits.push_back(s[i]);
            --exponent;
            anyDigit = true;
        }
    }
    if (!anyDigit)
        return DISP_E_TYPEMISMATCH;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool expNeg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            expNeg = s[i++] == '-';
        if (i == s.size() || s[i] < '0' || s[i] > '9')
            return DISP_E_TYPEMISMATCH;
        int64_t e = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
            // The exponent stops growing at 100000000, so a long exponent cannot overflow int64_t
            // while its value stays far outside every range.
            if (e < 100000000)
                e = e * 10 + (s[i] - '0');
        }
        exponent += expNeg ? -e : e;
    }
    if (i != s.size())
        return DISP_E_TYPEMISMATCH;

    // Once leading zeros and trailing zeros are stripped (each trailing one raising the exponent),
    // "-12.50e1" is "125" with exponent 0, which is exactly -125.
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    while (!digits.empty() && digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    *out = ParsedNumber{};
    out->value.neg = neg;
    // All-zero text is an exact zero; the sign is kept, but text output and DecimalFromExact drop
    // it.
    if (digits.empty())
        return S_OK;  // zero
    // An exact value needs at most 29 significant digits, at most 28 fraction digits and at most
    // 29 integer digits, which keeps mag at or below 10^29 within 128 bits. "1e28" fits; "1e29"
    // exceeds 96 bits in the loop, and "1e-29" fails the scale test, so both become doubles.
    if (digits.size() <= 29 && exponent >= -kMaxScale &&
        exponent + static_cast<int64_t>(digits.size()) <= 29) {
        u128 mag = 0;
        for (char c : digits)
            mag = mag * 10 + static_cast<unsigned>(c - '0');
        bool fits = mag <= kDecimalMax;
        for (int64_t k = 0; fits && k < exponent; ++k) {
            mag *= 10;
            fits = mag <= kDecimalMax;
        }
        if (fits) {
            out->value.mag = mag;
            out->value.scale = exponent < 0 ? static_cast<int>(-exponent) : 0;
            return S_OK;
        }
    }
    out->exact = false;
    double real = 0;
    // Too small rounds to zero; too large is DISP_E_OVERFLOW.
    HRESULT hr = RealFromDigits(digits, exponent, &real);
    if (FAILED(hr))
        return hr;
    out->real = neg ? -real : real;
    return S_OK;
}

HRESULT ParseDate(BSTR text, DATE* out) {
    std::string s;
    if (!AsciiTrimmed(text, &s))
        return DISP_E_TYPEMISMATCH;
    // Reads exactly width digits starting at pos, failing when the field runs past the end or
    // holds a non-digit.
    auto number = [&](size_t pos, size_t width, WORD* field) {
        if (pos + width > s.size())
            return false;
        unsigned v = 0;
        for (size_t k = pos; k < pos + width; ++k) {
            if (s[k] < '0' || s[k] > '9')
                return false;
            v = v * 10 + static_cast<unsigned>(s[k] - '0');
        }
        *field = static_cast<WORD>(v);
        return true;
    };
    // Zero-initialised, so a missing time means midnight and missing seconds mean zero. Month and
    // day ranges are left to SystemTimeToVariantTime.
    SYSTEMTIME st{};
    // The length test comes before indexing at 4 and 7, since the year field alone only proves
    // four characters.
    bool ok = number(0, 4, &st.wYear) && s.size() >= 10 && s[4] == '-' &&
              number(5, 2, &st.wMonth) && s[7] == '-' && number(8, 2, &st.wDay);
    if (ok && s.size() > 10) {
        ok = (s[10] == ' ' || s[10] == 'T') && number(11, 2, &st.wHour) && s.size() >= 16 &&
             s[13] == ':' && number(14, 2, &st.wMinute);
        // Any length other than 10 or 16 must be exactly 19 with seconds.
        if (ok && s.size() != 16) {
            ok = s.size() == 19 && s[16] == ':' && number(17, 2, &st.wSecond);
        }
    }
    if (!ok || !SystemTimeToVariantTime(&st, out))
        return DISP_E_TYPEMISMATCH;
    return S_OK;
}

}  // namespace vkrt::detail
