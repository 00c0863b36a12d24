// VARIANT lifetime and copying; currency and decimal conversions.
#include "runtime/variant.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/dispatch.h"
#include "variant_internal.h"

namespace vkrt::detail {

namespace {

// Accepts every base value from zero up to VT_DECIMAL, plus the run VT_I1 through VT_UINT; any
// base between or beyond these is unknown.
bool IsKnownType(VARTYPE base) {
    return base <= VT_DECIMAL || (base >= VT_I1 && base <= VT_UINT);
}

}  // namespace

// Works by repeated multiplication, so the result is exact only for n up to 38; 10^39 no longer
// fits 128 bits, which is why DivRoundEven caps drop at 38.
u128 Pow10(int n) {
    u128 p = 1;
    for (int i = 0; i < n; ++i)
        p *= 10;
    return p;
}

// Every 128-bit magnitude is below half of 10^39, so a drop above 38 always rounds to 0. Example:
// 125 with drop 1 gives q 12 and r 5, an exact half with even q, so 12; 135 gives q 13, which is
// odd, so 14.
u128 DivRoundEven(u128 mag, int drop) {
    if (drop <= 0)
        return mag;
    if (drop > 38)
        return 0;
    const u128 d = Pow10(drop);
    u128 q = mag / d;
    const u128 r = mag % d;
    if (r > d - r || (r == d - r && (q & 1)))
        ++q;
    return q;
}

// Example: 2.5 has floor 2 and is an exact half, and 2 is even, so 2; 3.5 gives 4; -2.5 has floor
// -3, which is odd (fmod gives -1), so -2.
double RoundEven(double x) {
    const double f = std::floor(x);
    const double diff = x - f;
    if (diff > 0.5)
        return f + 1;
    if (diff < 0.5)
        return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

std::string Digits(u128 mag) {
    if (mag == 0)
        return "0";
    std::string s;
    // Each pass prepends the lowest remaining digit, so the string comes out most significant
    // digit first.
    while (mag) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(mag % 10)));
        mag /= 10;
    }
    return s;
}

Exact ExactFromSigned(int64_t v) {
    // Negates through __int128, so INT64_MIN becomes the magnitude 2^63, which int64_t cannot
    // hold.
    return Exact{v < 0, v < 0 ? static_cast<u128>(-static_cast<__int128>(v)) : static_cast<u128>(v),
                 0};
}

Exact ExactFromDecimal(const DECIMAL& d) {
    // Hi32 supplies the bits above the 64 bits of Lo64, giving the 96-bit magnitude; the scale is
    // carried over unchanged.
    return Exact{d.sign == DECIMAL_NEG, (static_cast<u128>(d.Hi32) << 64) | d.Lo64, d.scale};
}

DECIMAL DecimalFromExact(const Exact& x) {
    return DECIMAL{0, static_cast<BYTE>(x.scale),
                   static_cast<BYTE>(x.neg && x.mag ? DECIMAL_NEG : 0),
                   static_cast<ULONG>(x.mag >> 64), static_cast<uint64_t>(x.mag)};
}

bool ValidDecimal(const DECIMAL& d) {
    // Only the scale and sign byte are checked; the magnitude always fits, since it is stored in
    // 96 bits.
    return d.scale <= kMaxScale && (d.sign == 0 || d.sign == DECIMAL_NEG);
}

bool IsValidVartype(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    // Any flag other than VT_ARRAY or VT_BYREF makes the type invalid. VT_ARRAY over VT_EMPTY or
    // VT_NULL is refused, and VT_VARIANT is accepted only under VT_ARRAY or VT_BYREF.
    if (vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF))
        return false;
    if (!IsKnownType(base))
        return false;
    if ((vt & VT_ARRAY) && (base == VT_EMPTY || base == VT_NULL))
        return false;
    if (!(vt & (VT_ARRAY | VT_BYREF)) && base == VT_VARIANT)
        return false;
    return true;
}

}  // namespace vkrt::detail

using namespace vkrt::detail;

void VariantInit(VARIANT* v) {
    // Zeroing the whole variant makes vt VT_EMPTY; a null pointer is ignored.
    if (v)
        std::memset(v, 0, sizeof *v);
}

HRESULT VariantClear(VARIANT* v) {
    if (!v)
        return E_INVALIDARG;
    if (!IsValidVartype(v->vt))
        return DISP_E_BADVARTYPE;
    // By-reference values are not owned, so only a direct array, BSTR or interface is released. If
    // SafeArrayDestroy fails, v is returned untouched.
    if (v->vt & VT_ARRAY) {
        if (!(v->vt & VT_BYREF)) {
            HRESULT hr = SafeArrayDestroy(v->parray);
            if (FAILED(hr))
                return hr;
        }
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (v->vt == VT_UNKNOWN && v->punkVal) {
        v->punkVal->Release();
    } else if (v->vt == VT_DISPATCH && v->pdispVal) {
        v->pdispVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src)
        return E_INVALIDARG;
    // Without this early return, clearing dest would free the very resources being copied.
    if (dest == src)
        return S_OK;
    if (!IsValidVartype(src->vt))
        return DISP_E_BADVARTYPE;
    // The bitwise copy is already complete for scalars and by-reference values; the branches below
    // replace or add references for owned resources.
    VARIANT copy = *src;
    if (src->vt & VT_ARRAY) {
        if (!(src->vt & VT_BYREF) && src->parray) {
            HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
            if (FAILED(hr))
                return hr;
        }
    } else if (src->vt == VT_BSTR && src->bstrVal) {
        copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!copy.bstrVal)
            return E_OUTOFMEMORY;
    } else if (src->vt == VT_UNKNOWN && src->punkVal) {
        src->punkVal->AddRef();
    } else if (src->vt == VT_DISPATCH && src->pdispVal) {
        src->pdispVal->AddRef();
    }
    // Dest is cleared only once the copy stands, so a failure leaves it as it was.
    HRESULT hr = VariantClear(dest);
    if (FAILED(hr)) {
        // Releases what the copy acquired, so a failed clear leaks nothing.
        VariantClear(&copy);
        return hr;
    }
    *dest = copy;
    return S_OK;
}

HRESULT VarCyFromR8(double value, CY* out) {
    if (!out)
        return E_INVALIDARG;
    // Scaled in double precision first, as the platform does: 0.00015 gives 2, not 1.
    const double scaled = RoundEven(value * 10000.0);
    // Written as a negated range test so that NaN also fails. The upper bound 2^63 is exclusive
    // because INT64_MAX is not an exact double.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
        return DISP_E_OVERFLOW;
    }
    out->int64 = static_cast<int64_t>(scaled);
    return S_OK;
}

HRESULT VarR8FromCy(CY value, double* out) {
    if (!out)
        return E_INVALIDARG;
    *out = static_cast<double>(value.int64) / 10000.0;
    return S_OK;
}

HRESULT VarDecFromR8(double value, DECIMAL* out) {
    if (!out)
        return E_INVALIDARG;
    if (!std::isfinite(value))
        return DISP_E_OVERFLOW;
    Exact x;
    // -0.0 is not below zero, so it becomes a positive zero decimal.
    x.neg = value < 0;
    if (value != 0) {
        // Fifteen significant digits, so 0.1 becomes exactly 0.1.
        char buf[64];
        // Precision 14 in scientific form gives one digit, a point and 14 more, then the exponent:
        // 15 significant digits.
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value),
                                       std::chars_format::scientific, 14);
        if (ec != std::errc())
            return DISP_E_OVERFLOW;
        const std::string text(buf, end);
        const size_t e = text.find('e');
        std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
        // The value now equals digits times 10^power. For 0.1 the text is "1.00000000000000e-01",
        // so the digits are 1 followed by 14 zeros and power is -15; stripping those zeros leaves
        // "1" with power -1, that is scale 1.
        int power = std::stoi(text.substr(e + 1)) - 14;
        while (digits.size() > 1 && digits.back() == '0') {
            digits.pop_back();
            ++power;
        }
        // Refuses more than 29 integer digits before multiplying, keeping the product within 128
        // bits; the exact 96-bit test follows below.
        if (power > 0 && static_cast<int>(digits.size()) + power > 29)
            return DISP_E_OVERFLOW;
        u128 mag = 0;
        for (char c : digits)
            mag = mag * 10 + static_cast<unsigned>(c - '0');
        if (power >= 0) {
            mag *= Pow10(power);
            if (mag > kDecimalMax)
                return DISP_E_OVERFLOW;
        } else if (-power > kMaxScale) {
            // Extra fraction digits are rounded off half to even. 1e-30 gives digits "1" and power
            // -30, so two digits are dropped, which leaves 0 at scale 28.
            mag = DivRoundEven(mag, -power - kMaxScale);
            x.scale = kMaxScale;
        } else {
            x.scale = -power;
        }
        x.mag = mag;
    }
    *out = DecimalFromExact(x);
    return S_OK;
}

HRESULT VarR8FromDec(const DECIMAL* value, double* out) {
    if (!value || !out)
        return E_INVALIDARG;
    if (!ValidDecimal(*value))
        return E_INVALIDARG;
    // The decimal is turned into digit text and parsed, so the double is correctly rounded rather
    // than built by floating division.
    return RealFromExact(Exact{value->sign == DECIMAL_NEG,
                               (static_cast<u128>(value->Hi32) << 64) | value->Lo64, value->scale},
                         out);
}
