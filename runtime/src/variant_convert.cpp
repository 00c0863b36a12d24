// VariantChangeType: conversions among the scalar types, text and booleans.
#include <cctype>
#include <cmath>
#include <string>

#include "runtime/datetime.h"
#include "variant_internal.h"

using namespace vkrt::detail;

namespace {

// Automation dates cover the years 100 to 9999.
constexpr double kDateMin = -657435.0;  // exclusive
constexpr double kDateMax = 2958466.0;  // exclusive

// Range of an integer target type.
struct IntRange {
    // Both bounds are 128-bit, so INT64_MIN and UINT64_MAX fit the same signed type.
    __int128 min;
    __int128 max;
};

bool IntegerTarget(VARTYPE vt, IntRange* range) {
    switch (vt) {
        case VT_I1:
            *range = {INT8_MIN, INT8_MAX};
            return true;
        case VT_UI1:
            *range = {0, UINT8_MAX};
            return true;
        case VT_I2:
            *range = {INT16_MIN, INT16_MAX};
            return true;
        case VT_UI2:
            *range = {0, UINT16_MAX};
            return true;
        // VT_INT and VT_UINT share the 32-bit ranges of VT_I4 and VT_UI4. A false result leaves
        // *range untouched.
        case VT_I4:
        case VT_INT:
            *range = {INT32_MIN, INT32_MAX};
            return true;
        case VT_UI4:
        case VT_UINT:
            *range = {0, UINT32_MAX};
            return true;
        case VT_I8:
            *range = {INT64_MIN, INT64_MAX};
            return true;
        case VT_UI8:
            *range = {0, UINT64_MAX};
            return true;
        default:
            return false;
    }
}

// Expects a value already checked against the range of vt. Zeroing llVal first clears the union
// bytes above the narrow member; for a non-integer vt only the type and that zero are written.
void StoreInteger(VARIANT* v, VARTYPE vt, __int128 value) {
    v->vt = vt;
    v->llVal = 0;
    switch (vt) {
        case VT_I1:
            v->cVal = static_cast<CHAR>(value);
            break;
        case VT_UI1:
            v->bVal = static_cast<BYTE>(value);
            break;
        case VT_I2:
            v->iVal = static_cast<SHORT>(value);
            break;
        case VT_UI2:
            v->uiVal = static_cast<USHORT>(value);
            break;
        case VT_I4:
            v->lVal = static_cast<LONG>(value);
            break;
        case VT_INT:
            v->intVal = static_cast<INT>(value);
            break;
        case VT_UI4:
            v->ulVal = static_cast<ULONG>(value);
            break;
        case VT_UINT:
            v->uintVal = static_cast<UINT>(value);
            break;
        case VT_I8:
            v->llVal = static_cast<int64_t>(value);
            break;
        case VT_UI8:
            v->ullVal = static_cast<uint64_t>(value);
            break;
        default:
            break;
    }
}

// When allocation fails, v is not modified.
HRESULT StoreBstr(VARIANT* v, const std::string& text) {
    BSTR b = BstrFromUtf8(text);
    if (!b)
        return E_OUTOFMEMORY;
    v->vt = VT_BSTR;
    v->bstrVal = b;
    return S_OK;
}

HRESULT CyFromExact(const Exact& x, CY* out) {
    // Rescales to four decimal places. 1.23456 (mag 123456, scale 5) becomes DivRoundEven(123456,
    // 1) = 12346, that is 1.2346.
    u128 mag = x.scale <= 4 ? x.mag * Pow10(4 - x.scale) : DivRoundEven(x.mag, x.scale - 4);
    // A negative value may reach 2^63, one more than the positive limit.
    const u128 limit = x.neg ? static_cast<u128>(INT64_MAX) + 1 : INT64_MAX;
    if (mag > limit)
        return DISP_E_OVERFLOW;
    out->int64 =
        x.neg ? static_cast<int64_t>(-static_cast<__int128>(mag)) : static_cast<int64_t>(mag);
    return S_OK;
}

HRESULT DateFromReal(double value, DATE* out) {
    // The negated test also refuses NaN.
    if (!(value > kDateMin && value < kDateMax))
        return DISP_E_OVERFLOW;
    *out = value;
    return S_OK;
}

// Converts an exact value to vt (one of the numeric, BOOL or BSTR types) into *r.
HRESULT FromExact(const Exact& x, VARTYPE vt, VARIANT* r) {
    IntRange range;
    if (IntegerTarget(vt, &range)) {
        // Integer targets round to whole numbers half to even: 2.5 gives 2 and -3.5 gives -4. The
        // range is checked after the sign is applied.
        const u128 mag = DivRoundEven(x.mag, x.scale);
        const __int128 value = x.neg ? -static_cast<__int128>(mag) : static_cast<__int128>(mag);
        if (value < range.min || value > range.max)
            return DISP_E_OVERFLOW;
        StoreInteger(r, vt, value);
        return S_OK;
    }
    HRESULT hr = S_OK;
    switch (vt) {
        case VT_R4:
            r->vt = vt;
            return RealFromExact(x, &r->fltVal);
        case VT_R8:
            r->vt = vt;
            return RealFromExact(x, &r->dblVal);
        case VT_DATE: {
            double value = 0;
            hr = RealFromExact(x, &value);
            if (SUCCEEDED(hr))
                hr = DateFromReal(value, &r->date);
            r->vt = vt;
            return hr;
        }
        case VT_CY:
            r->vt = vt;
            return CyFromExact(x, &r->cyVal);
        case VT_DECIMAL: {
            // A magnitude above 96 bits would not survive DecimalFromExact.
            if (x.mag > kDecimalMax)
                return DISP_E_OVERFLOW;
            r->vt = vt;
            r->decVal = DecimalFromExact(x);
            return S_OK;
        }
        case VT_BOOL:
            r->vt = vt;
            // The sign and scale play no part, so 0.0001 and -5 are both true.
            r->boolVal = x.mag ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case VT_BSTR:
            // Trailing fraction zeros are removed, so currency 1.5000 becomes "1.5".
            return StoreBstr(r, TextFromExact(x));
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Converts a double (from R4, R8 or DATE) to vt into *r.
HRESULT FromReal(double value, VARTYPE from, VARTYPE vt, VARIANT* r) {
    IntRange range;
    if (IntegerTarget(vt, &range)) {
        if (!std::isfinite(value))
            return DISP_E_OVERFLOW;
        const double rounded = RoundEven(value);
        // Compared as doubles first: the 64-bit limits are not exact doubles.
        if (rounded < -9223372036854775808.0 || rounded >= 18446744073709551616.0) {
            return DISP_E_OVERFLOW;
        }
        // Negative values pass through int64_t and others through uint64_t, so a value such as
        // 1e19, above INT64_MAX, still reaches a VT_UI8 target.
        const __int128 i = rounded < 0 ? static_cast<__int128>(static_cast<int64_t>(rounded))
                                       : static_cast<__int128>(static_cast<uint64_t>(rounded));
        if (i < range.min || i > range.max)
            return DISP_E_OVERFLOW;
        StoreInteger(r, vt, i);
        return S_OK;
    }
    switch (vt) {
        case VT_R4: {
            const auto f = static_cast<float>(value);
            // Only a finite double that becomes an infinite float is an overflow; infinities and
            // NaN carry over as they are.
            if (std::isinf(f) && !std::isinf(value))
                return DISP_E_OVERFLOW;
            r->vt = vt;
            r->fltVal = f;
            return S_OK;
        }
        case VT_R8:
            r->vt = vt;
            r->dblVal = value;
            return S_OK;
        case VT_DATE:
            r->vt = vt;
            return DateFromReal(value, &r->date);
        case VT_CY:
            r->vt = vt;
            // The public converters handle rounding and range; VarDecFromR8 refuses NaN and
            // infinities.
            return VarCyFromR8(value, &r->cyVal);
        case VT_DECIMAL:
            r->vt = vt;
            return VarDecFromR8(value, &r->decVal);
        case VT_BOOL:
            r->vt = vt;
            // NaN compares unequal to zero, so it becomes true.
            r->boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        case VT_BSTR:
            // Dates become locale date text. A number gets 7 significant digits when it came from
            // VT_R4 and 15 otherwise.
            if (from == VT_DATE)
                return StoreBstr(r, DateToLocaleText(value));
            return StoreBstr(r, TextFromReal(value, from == VT_R4 ? 7 : 15));
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

bool ScalarTarget(VARTYPE vt) {
    IntRange range;
    // Only these targets can be produced; VT_NULL, interfaces and any VT_ARRAY or VT_BYREF target
    // are a type mismatch.
    return IntegerTarget(vt, &range) || vt == VT_EMPTY || vt == VT_R4 || vt == VT_R8 ||
           vt == VT_CY || vt == VT_DATE || vt == VT_BOOL || vt == VT_BSTR || vt == VT_DECIMAL;
}

HRESULT FromText(BSTR text, VARTYPE vt, VARIANT* r) {
    // For a date target only date text is tried, so number text is not accepted as a date.
    if (vt == VT_DATE) {
        HRESULT hr = ParseDate(text, &r->date);
        if (SUCCEEDED(hr))
            r->vt = VT_DATE;
        return hr;
    }
    if (vt == VT_BOOL) {
        std::string s;
        if (AsciiTrimmed(text, &s)) {
            for (char& c : s)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Only "true" and "false", in any case, are words; any other text, such as "1", is
            // parsed as a number, and a nonzero number is true.
            if (s == "true" || s == "false") {
                r->vt = VT_BOOL;
                r->boolVal = s == "true" ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            }
        }
    }
    ParsedNumber number;
    HRESULT hr = ParseNumber(text, &number);
    if (FAILED(hr))
        return hr;
    // Text that fits a decimal keeps its exact digits; otherwise the nearest double is converted
    // as if it came from VT_R8.
    return number.exact ? FromExact(number.value, vt, r) : FromReal(number.real, VT_R8, vt, r);
}

// Converts src to a different type vt, building the result in *r (initialised empty).
HRESULT Convert(const VARIANT* src, VARTYPE vt, VARIANT* r) {
    if (!IsValidVartype(vt))
        return DISP_E_BADVARTYPE;
    if (!ScalarTarget(vt))
        return DISP_E_TYPEMISMATCH;
    // A VT_EMPTY target leaves *r empty, as initialised.
    if (vt == VT_EMPTY)
        return S_OK;
    switch (src->vt) {
        case VT_EMPTY:
            if (vt == VT_BSTR)
                return StoreBstr(r, "");
            // Empty converts as zero: false, a zero date, or zero for the numeric types.
            return FromExact(Exact{}, vt, r);
        case VT_I1:
            return FromExact(ExactFromSigned(src->cVal), vt, r);
        case VT_UI1:
            // Unsigned sources up to 32 bits widen into int64_t without loss; VT_UI8 is built
            // directly below because it may exceed INT64_MAX.
            return FromExact(ExactFromSigned(src->bVal), vt, r);
        case VT_I2:
            return FromExact(ExactFromSigned(src->iVal), vt, r);
        case VT_UI2:
            return FromExact(ExactFromSigned(src->uiVal), vt, r);
        case VT_I4:
            return FromExact(ExactFromSigned(src->lVal), vt, r);
        case VT_UI4:
            return FromExact(ExactFromSigned(src->ulVal), vt, r);
        case VT_INT:
            return FromExact(ExactFromSigned(src->intVal), vt, r);
        case VT_UINT:
            return FromExact(ExactFromSigned(src->uintVal), vt, r);
        case VT_I8:
            return FromExact(ExactFromSigned(src->llVal), vt, r);
        case VT_UI8:
            return FromExact(Exact{false, src->ullVal, 0}, vt, r);
        case VT_BOOL: {
            // True is all bits set: the largest value of an unsigned target.
            IntRange range;
            // True to VT_UI1 gives 255 and to VT_UI8 gives UINT64_MAX; every other target converts
            // from -1, so true becomes "-1" as text and -1.0 as a double.
            if (src->boolVal && IntegerTarget(vt, &range) && range.min == 0) {
                StoreInteger(r, vt, range.max);
                return S_OK;
            }
            return FromExact(ExactFromSigned(src->boolVal ? -1 : 0), vt, r);
        }
        case VT_R4:
            return FromReal(src->fltVal, VT_R4, vt, r);
        case VT_R8:
            return FromReal(src->dblVal, VT_R8, vt, r);
        case VT_DATE:
            return FromReal(src->date, VT_DATE, vt, r);
        case VT_CY: {
            Exact x = ExactFromSigned(src->cyVal.int64);
            // The int64 counts ten-thousandths, so scale 4 is exact: 12345 is 1.2345.
            x.scale = 4;
            return FromExact(x, vt, r);
        }
        case VT_DECIMAL: {
            const DECIMAL& d = src->decVal;
            if (!ValidDecimal(d))
                return E_INVALIDARG;
            return FromExact(ExactFromDecimal(d), vt, r);
        }
        case VT_BSTR:
            return FromText(src->bstrVal, vt, r);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

}  // namespace

// The flags are ignored. dest may be src itself, since the result is built entirely from src
// before dest is cleared; a same-type request, arrays included, is a plain VariantCopy.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT /*flags*/, VARTYPE vt) {
    if (!dest || !src)
        return E_INVALIDARG;
    if (!IsValidVartype(src->vt))
        return DISP_E_BADVARTYPE;
    if (src->vt == vt)
        return VariantCopy(dest, src);
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = Convert(src, vt, &result);
    if (FAILED(hr))
        return hr;  // a failed conversion owns nothing
    hr = VariantClear(dest);
    if (FAILED(hr)) {
        // Releases the new result so that it does not leak.
        VariantClear(&result);
        return hr;
    }
    *dest = result;
    return S_OK;
}
