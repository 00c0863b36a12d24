// VARIANT with the types the system moves, currency and decimal values.
#pragma once

#include "runtime/bstr.h"
#include "runtime/safearray.h"
#include "runtime/types.h"

struct IUnknown;
struct IDispatch;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Currency: a 64-bit count of ten-thousandths.
struct CY {
    int64_t int64;
};

// Decimal: 96-bit unsigned magnitude scaled by 10^-scale, with a sign byte (0x80 = negative).
struct DECIMAL {
    USHORT wReserved;
    BYTE scale;
    BYTE sign;
    ULONG Hi32;
    uint64_t Lo64;
};
constexpr BYTE DECIMAL_NEG = 0x80;

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        int64_t llVal;
        uint64_t ullVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        DECIMAL decVal;
    };
};
using VARIANTARG = VARIANT;

VKRT_API void VariantInit(VARIANT* v);
// Frees what the variant owns (BSTR, interface reference, array) and sets VT_EMPTY.
VKRT_API HRESULT VariantClear(VARIANT* v);
// Deep copy: BSTRs and arrays are duplicated, interfaces AddRef'd. Clears dest first.
VKRT_API HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
// Converts between the scalar types, BSTR (decimal text, "C" locale) and BOOL.
// DISP_E_OVERFLOW when the value does not fit, DISP_E_TYPEMISMATCH when it cannot convert.
// dest may equal src.
VKRT_API HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt);

// Currency conversions: from double rounds to the nearest ten-thousandth, ties to even;
// DISP_E_OVERFLOW outside the range.
VKRT_API HRESULT VarCyFromR8(double value, CY* out);
VKRT_API HRESULT VarR8FromCy(CY value, double* out);
VKRT_API HRESULT VarDecFromR8(double value, DECIMAL* out);
VKRT_API HRESULT VarR8FromDec(const DECIMAL* value, double* out);
