// Basic scalar types and result codes of the component runtime.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using ULONG = uint32_t;
using LONG = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using UINT = unsigned int;
using INT = int;
using SHORT = int16_t;
using USHORT = uint16_t;
using CHAR = int8_t;
using LCID = uint32_t;
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using DATE = double;
using DISPID = int32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;

// True is -1, so every one of the 16 bits is set (0xFFFF); false is 0.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Only the sign bit decides. S_FALSE (1) still succeeds, and any code with bit 31 set, such as
// E_FAIL 0x80004005, is negative as int32_t and fails.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Severity goes to bit 31, facility to bits 16 and up, and code to the low bits. Neither facility
// nor code is masked, so a code above 0xFFFF spills into the facility bits. The shifts run in
// uint32_t so that 1 << 31 is defined. Example: MAKE_HRESULT(1, 4, 0x201) = 0x80000000 | 0x40000 |
// 0x201 = 0x80040201, which is SELFREG_E_CLASS.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
    return static_cast<HRESULT>((static_cast<uint32_t>(severity) << 31) |
                                (static_cast<uint32_t>(facility) << 16) |
                                static_cast<uint32_t>(code));
}
// SEVERITY_ERROR sets bit 31, so the result is negative and FAILED holds. FACILITY_ITF puts 4 in
// the facility bits, which gives codes of the form 0x8004xxxx.
constexpr unsigned SEVERITY_ERROR = 1;
constexpr unsigned FACILITY_ITF = 4;

// Both are successes. S_FALSE is what CoInitializeEx returns for each call on a thread after its
// first.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
// Each failure code is its 32-bit pattern cast to int32_t, so every one is negative. Split as in
// MAKE_HRESULT, 0x80070057 is severity 1, facility 7, code 0x57.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x8004018A);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
// The DISP_E_ and TYPE_E_ codes all carry facility 2, that is, the pattern 0x8002xxxx.
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000A);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);
constexpr HRESULT TYPE_E_LIBNOTREGISTERED = static_cast<HRESULT>(0x8002801D);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);

#if defined(__GNUC__)
// Under GCC and Clang the marked functions keep default visibility, so they stay exported even
// when the library is built with hidden visibility. Other compilers get no attribute.
#define VKRT_API __attribute__((visibility("default")))
#else
#define VKRT_API
#endif
