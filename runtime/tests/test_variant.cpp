/*
 * Tests the VARIANT conversion, copy and clear functions and the double-to-DECIMAL conversion.
 * Make, Str, Dec and Empty build both the source variants and the expected results, and Show
 * renders each as type plus value so that a case compares as text and a failure prints both sides.
 * Each test owns the variants it builds and releases them with VariantClear, so leaked or
 * double-freed strings and arrays would surface as failures. The table test checks the HRESULT and
 * also the destination, which must stay VT_EMPTY whenever the conversion fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "runtime/bstr.h"
#include "runtime/unknown.h"
#include "runtime/variant.h"

namespace {

// Stores the value in the union member that vt selects; any type without a case, such as VT_EMPTY
// or VT_NULL, only gets its vt set.
template <class T>
VARIANT Make(VARTYPE vt, T value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    switch (vt) {
        case VT_I1:
            v.cVal = static_cast<CHAR>(value);
            break;
        case VT_UI1:
            v.bVal = static_cast<BYTE>(value);
            break;
        case VT_I2:
            v.iVal = static_cast<SHORT>(value);
            break;
        case VT_UI2:
            v.uiVal = static_cast<USHORT>(value);
            break;
        case VT_I4:
            v.lVal = static_cast<LONG>(value);
            break;
        case VT_UI4:
            v.ulVal = static_cast<ULONG>(value);
            break;
        case VT_INT:
            v.intVal = static_cast<INT>(value);
            break;
        case VT_I8:
            v.llVal = static_cast<int64_t>(value);
            break;
        case VT_UI8:
            v.ullVal = static_cast<uint64_t>(value);
            break;
        case VT_R4:
            v.fltVal = static_cast<float>(value);
            break;
        case VT_R8:
            v.dblVal = static_cast<double>(value);
            break;
        case VT_DATE:
            v.date = static_cast<double>(value);
            break;
        case VT_BOOL:
            // Any nonzero value becomes VARIANT_TRUE, whose bits are all set.
            v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        case VT_CY:
            // The raw value counts ten-thousandths: Make(VT_CY, 123400) is 12.34.
            v.cyVal.int64 = static_cast<int64_t>(value);
            break;
        default:
            break;
    }
    return v;
}

// The variant owns the new BSTR; its test frees it with VariantClear.
VARIANT Str(const char* utf8) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8(utf8);
    return v;
}

// The value is the 96-bit integer Hi32:Lo64 divided by 10^scale, e.g. Dec(false, 2, 12345) is
// 123.45 and Dec(false, 0, 0, 1) is 2^64.
VARIANT Dec(bool negative, BYTE scale, uint64_t lo, ULONG hi = 0) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DECIMAL;
    v.decVal = DECIMAL{0, scale, static_cast<BYTE>(negative ? DECIMAL_NEG : 0), hi, lo};
    return v;
}

VARIANT Empty() {
    return Make(VT_EMPTY, 0);
}

// Type and value as text, so a failing case shows both sides readably.
std::string Show(const VARIANT& v) {
    // Floats are printed with 9 and 17 significant digits, enough to tell any two distinct float
    // or double values apart as text.
    char buf[128];
    switch (v.vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_I1:
            return "I1 " + std::to_string(v.cVal);
        case VT_UI1:
            return "UI1 " + std::to_string(v.bVal);
        case VT_I2:
            return "I2 " + std::to_string(v.iVal);
        case VT_UI2:
            return "UI2 " + std::to_string(v.uiVal);
        case VT_I4:
            return "I4 " + std::to_string(v.lVal);
        case VT_UI4:
            return "UI4 " + std::to_string(v.ulVal);
        case VT_INT:
            return "INT " + std::to_string(v.intVal);
        case VT_I8:
            return "I8 " + std::to_string(v.llVal);
        case VT_UI8:
            return "UI8 " + std::to_string(v.ullVal);
        case VT_BOOL:
            return "BOOL " + std::to_string(v.boolVal);
        case VT_CY:
            return "CY " + std::to_string(v.cyVal.int64);
        case VT_R4:
            std::snprintf(buf, sizeof buf, "R4 %.9g", v.fltVal);
            return buf;
        case VT_R8:
            std::snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal);
            return buf;
        case VT_DATE:
            std::snprintf(buf, sizeof buf, "DATE %.17g", v.date);
            return buf;
        case VT_BSTR:
            return "BSTR '" + Utf8FromBstr(v.bstrVal) + "'";
        case VT_DECIMAL:
            std::snprintf(buf, sizeof buf, "DEC sign %u scale %u hi %u lo %llu", v.decVal.sign,
                          v.decVal.scale, v.decVal.Hi32,
                          static_cast<unsigned long long>(v.decVal.Lo64));
            return buf;
        default:
            return "vt " + std::to_string(v.vt);
    }
}

// Release never deletes, so a stack object can be handed to a variant and its count read
// afterwards.
struct Counted : IUnknown {
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
};

TEST(Variant, ChangeTypeTable) {
    struct Case {
        VARIANT src;
        VARTYPE to;
        HRESULT hr;
        VARIANT want;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked cases: 2147483647.5 rounds to the even 2147483648 and overflows I4, while
    // -2147483648.5 rounds to the even -2147483648 and fits; currency 25000 is 2.5 and rounds to
    // 2; "922337203685477.5807" is exactly INT64_MAX ten-thousandths; Dec(false, 1, 15) is 1.5 and
    // rounds to 2; a scale of 29 is out of range.
    std::vector<Case> cases = {
        // Integer ranges.
        {Make(VT_I4, 300), VT_UI1, DISP_E_OVERFLOW, Empty()},
        {Make(VT_I4, 255), VT_UI1, S_OK, Make(VT_UI1, 255)},
        {Make(VT_I4, -1), VT_UI4, DISP_E_OVERFLOW, Empty()},
        {Make(VT_I2, -32768), VT_I1, DISP_E_OVERFLOW, Empty()},
        {Make(VT_UI8, UINT64_MAX), VT_I8, DISP_E_OVERFLOW, Empty()},
        {Make(VT_I8, INT64_MIN), VT_DECIMAL, S_OK, Dec(true, 0, 1ULL << 63)},
        // Floats round half to even.
        {Make(VT_R8, 2.5), VT_I4, S_OK, Make(VT_I4, 2)},
        {Make(VT_R8, 3.5), VT_I4, S_OK, Make(VT_I4, 4)},
        {Make(VT_R8, -2.5), VT_I4, S_OK, Make(VT_I4, -2)},
        {Make(VT_R8, 255.4), VT_UI1, S_OK, Make(VT_UI1, 255)},
        {Make(VT_R4, 1.5), VT_I2, S_OK, Make(VT_I2, 2)},
        {Make(VT_R8, 2147483647.5), VT_I4, DISP_E_OVERFLOW, Empty()},
        {Make(VT_R8, -2147483648.5), VT_I4, S_OK, Make(VT_I4, INT32_MIN)},
        {Make(VT_R8, nan), VT_I4, DISP_E_OVERFLOW, Empty()},
        {Make(VT_R8, 1e20), VT_I8, DISP_E_OVERFLOW, Empty()},
        {Make(VT_R8, -1.0), VT_UI8, DISP_E_OVERFLOW, Empty()},
        {Make(VT_R8, 1e39), VT_R4, DISP_E_OVERFLOW, Empty()},
        // Booleans: true is all bits set.
        {Make(VT_BOOL, true), VT_I4, S_OK, Make(VT_I4, -1)},
        {Make(VT_BOOL, true), VT_UI1, S_OK, Make(VT_UI1, 255)},
        {Make(VT_I4, 7), VT_BOOL, S_OK, Make(VT_BOOL, true)},
        {Make(VT_R8, 0.0), VT_BOOL, S_OK, Make(VT_BOOL, false)},
        // Text in.
        {Str(" 42 "), VT_I4, S_OK, Make(VT_I4, 42)},
        {Str("1e3"), VT_I2, S_OK, Make(VT_I2, 1000)},
        {Str("2.5"), VT_I4, S_OK, Make(VT_I4, 2)},
        {Str("70000"), VT_I2, DISP_E_OVERFLOW, Empty()},
        {Str("0.1"), VT_R8, S_OK, Make(VT_R8, 0.1)},
        {Str("-12.3456"), VT_CY, S_OK, Make(VT_CY, -123456)},
        {Str("922337203685477.5807"), VT_CY, S_OK, Make(VT_CY, INT64_MAX)},
        {Str("922337203685477.5808"), VT_CY, DISP_E_OVERFLOW, Empty()},
        {Str("18446744073709551615"), VT_UI8, S_OK, Make(VT_UI8, UINT64_MAX)},
        {Str("1e400"), VT_R8, DISP_E_OVERFLOW, Empty()},
        {Str("1.5e-400"), VT_R8, S_OK, Make(VT_R8, 0.0)},
        {Str("TRUE"), VT_BOOL, S_OK, Make(VT_BOOL, true)},
        {Str("2000-01-01 12:00"), VT_DATE, S_OK, Make(VT_DATE, 36526.5)},
        {Str("2000-02-30"), VT_DATE, DISP_E_TYPEMISMATCH, Empty()},
        // Strict: no garbage, no separators, no hexadecimal, no bare sign.
        {Str("4x"), VT_I4, DISP_E_TYPEMISMATCH, Empty()},
        {Str(""), VT_I4, DISP_E_TYPEMISMATCH, Empty()},
        {Str("-"), VT_R8, DISP_E_TYPEMISMATCH, Empty()},
        {Str("1,000"), VT_I4, DISP_E_TYPEMISMATCH, Empty()},
        {Str("0x10"), VT_I4, DISP_E_TYPEMISMATCH, Empty()},
        {Str("1e"), VT_R8, DISP_E_TYPEMISMATCH, Empty()},
        // Text out.
        {Make(VT_I4, -42), VT_BSTR, S_OK, Str("-42")},
        {Make(VT_UI4, 4294967295u), VT_BSTR, S_OK, Str("4294967295")},
        {Make(VT_R8, 0.1), VT_BSTR, S_OK, Str("0.1")},
        {Make(VT_R8, 1.5e20), VT_BSTR, S_OK, Str("1.5E+20")},
        {Make(VT_R4, 0.1), VT_BSTR, S_OK, Str("0.1")},
        {Make(VT_CY, 123400), VT_BSTR, S_OK, Str("12.34")},
        {Make(VT_CY, -5), VT_BSTR, S_OK, Str("-0.0005")},
        {Make(VT_BOOL, true), VT_BSTR, S_OK, Str("-1")},
        {Empty(), VT_BSTR, S_OK, Str("")},
        {Empty(), VT_I4, S_OK, Make(VT_I4, 0)},
        // Currency and decimal.
        {Make(VT_CY, 25000), VT_I4, S_OK, Make(VT_I4, 2)},
        {Make(VT_CY, 35000), VT_I4, S_OK, Make(VT_I4, 4)},
        {Make(VT_CY, -25000), VT_I4, S_OK, Make(VT_I4, -2)},
        {Make(VT_CY, 123400), VT_R8, S_OK, Make(VT_R8, 12.34)},
        {Make(VT_R8, 0.29), VT_CY, S_OK, Make(VT_CY, 2900)},
        {Make(VT_R8, 0.1), VT_DECIMAL, S_OK, Dec(false, 1, 1)},
        {Dec(false, 2, 12345), VT_R8, S_OK, Make(VT_R8, 123.45)},
        {Dec(true, 4, 1234567), VT_CY, S_OK, Make(VT_CY, -1234567)},
        {Dec(false, 1, 15), VT_I4, S_OK, Make(VT_I4, 2)},
        {Dec(false, 1, 5), VT_I4, S_OK, Make(VT_I4, 0)},
        {Dec(false, 0, 0, 1), VT_I8, DISP_E_OVERFLOW, Empty()},
        {Dec(false, 29, 1), VT_R8, E_INVALIDARG, Empty()},
        // Dates.
        {Make(VT_I4, 36526), VT_DATE, S_OK, Make(VT_DATE, 36526.0)},
        {Make(VT_R8, 1e7), VT_DATE, DISP_E_OVERFLOW, Empty()},
        // Impossible and invalid.
        {Make(VT_NULL, 0), VT_I4, DISP_E_TYPEMISMATCH, Empty()},
        {Make(VT_UNKNOWN, 0), VT_I4, DISP_E_TYPEMISMATCH, Empty()},
        {Make(VT_I4, 1), VT_DISPATCH, DISP_E_TYPEMISMATCH, Empty()},
        {Make(VT_I4, 1), VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, Empty()},
        {Make(VT_I4, 1), 0x7FF, DISP_E_BADVARTYPE, Empty()},
    };
    for (Case& c : cases) {
        // Rendered before the call, while the source still holds its original value.
        const std::string from = Show(c.src);
        VARIANT got;
        // Initialised so a failed conversion leaves it VT_EMPTY, matching the Empty() expectation.
        VariantInit(&got);
        EXPECT_EQ(VariantChangeType(&got, &c.src, 0, c.to), c.hr) << from << " to " << c.to;
        EXPECT_EQ(Show(got), Show(c.want)) << from << " to " << c.to;
        // All three variants are cleared each time, since sources and expectations may own
        // strings.
        VariantClear(&got);
        VariantClear(&c.src);
        VariantClear(&c.want);
    }
}

TEST(Variant, ChangeTypeInPlaceKeepsSourceOnFailure) {
    VARIANT v = Str("12");
    // Source and destination are the same variant; on success the string is replaced by the
    // integer.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(v), "I4 12");
    VariantClear(&v);
    v = Str("twelve");
    // On a failed conversion the in-place variant still holds its original string, not an empty or
    // half-converted value.
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(Show(v), "BSTR 'twelve'");
    VariantClear(&v);
}

TEST(Variant, CopyIsDeepAndClearFreesWhatItOwns) {
    VARIANT text = Str("终端");
    VARIANT copy = Make(VT_I4, 1);
    EXPECT_EQ(VariantCopy(&copy, &text), S_OK);
    // A distinct pointer shows the string itself was duplicated, not shared.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_EQ(Show(copy), "BSTR '终端'");
    // Copying a variant onto itself must leave it intact; clearing the destination before reading
    // the source would free the string being copied.
    EXPECT_EQ(VariantCopy(&copy, &copy), S_OK);
    EXPECT_EQ(VariantClear(&text), S_OK);
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(Show(copy), "BSTR '终端'");

    VARIANT bytes;
    VariantInit(&bytes);
    bytes.vt = VT_ARRAY | VT_UI1;
    // A one-dimensional array of three bytes with lower bound 0.
    bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 3);
    ASSERT_NE(bytes.parray, nullptr);
    static_cast<BYTE*>(bytes.parray->pvData)[2] = 0x61;
    EXPECT_EQ(VariantCopy(&copy, &bytes), S_OK);  // frees the BSTR it held
    ASSERT_NE(copy.parray, bytes.parray);
    // Changing the original after the copy proves the copy has its own data buffer.
    static_cast<BYTE*>(bytes.parray->pvData)[2] = 0;
    EXPECT_EQ(static_cast<BYTE*>(copy.parray->pvData)[2], 0x61);

    // A locked array is not destroyed, and the variant keeps it.
    EXPECT_EQ(SafeArrayLock(bytes.parray), S_OK);
    // Clearing fails while the array is locked, and the variant keeps its type and array pointer.
    EXPECT_EQ(VariantClear(&bytes), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    EXPECT_EQ(SafeArrayUnlock(bytes.parray), S_OK);
    EXPECT_EQ(VariantClear(&bytes), S_OK);
    EXPECT_EQ(VariantClear(&copy), S_OK);

    // Starts at one reference; the copy must add one (2) and clearing the copy must remove it
    // again (1).
    Counted object;
    VARIANT unknown;
    VariantInit(&unknown);
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &object;
    EXPECT_EQ(VariantCopy(&copy, &unknown), S_OK);
    EXPECT_EQ(object.refs, 2u);
    EXPECT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(object.refs, 1u);
    // By reference the variant owns nothing.
    unknown.vt = VT_BYREF | VT_UNKNOWN;
    // Clearing a by-reference variant calls no Release, so the count stays at 1.
    EXPECT_EQ(VariantClear(&unknown), S_OK);
    EXPECT_EQ(object.refs, 1u);

    // 0x7FF is not a known variant type, so clear and copy both reject it.
    VARIANT bad = Make(static_cast<VARTYPE>(0x7FF), 0);
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, DecimalFromDoubleKeepsFifteenDigits) {
    struct Case {
        double value;
        HRESULT hr;
        const char* want;
    };
    const Case cases[] = {
        {0.1, S_OK, "DEC sign 0 scale 1 hi 0 lo 1"},
        {-123.45, S_OK, "DEC sign 128 scale 2 hi 0 lo 12345"},
        {1e20, S_OK, "DEC sign 0 scale 0 hi 5 lo 7766279631452241920"},
        {1e-30, S_OK, "DEC sign 0 scale 28 hi 0 lo 0"},
        {1e29, DISP_E_OVERFLOW, ""},
        {std::numeric_limits<double>::infinity(), DISP_E_OVERFLOW, ""},
    };
    for (const Case& c : cases) {
        // Initialised as a decimal variant so Show formats the result as DEC after the conversion.
        VARIANT v = Dec(false, 0, 0);
        EXPECT_EQ(VarDecFromR8(c.value, &v.decVal), c.hr) << c.value;
        if (c.hr != S_OK)
            continue;
        EXPECT_EQ(Show(v), c.want) << c.value;
        double back = 0;
        EXPECT_EQ(VarR8FromDec(&v.decVal, &back), S_OK);
        // 1e-30 is below the smallest value at scale 28, so the mantissa is 0 and the round trip
        // gives 0.0; 1e20 is 5 * 2^64 + 7766279631452241920, and 1e29 needs more than 96 bits.
        EXPECT_EQ(back, c.value == 1e-30 ? 0.0 : c.value);
    }
    // A sign byte of 1 is neither 0 nor DECIMAL_NEG (128), so the conversion rejects it.
    DECIMAL badSign{0, 0, 1, 0, 1};
    double out = 0;
    EXPECT_EQ(VarR8FromDec(&badSign, &out), E_INVALIDARG);
}

}  // namespace
