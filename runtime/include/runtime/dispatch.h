// Late-bound calls by name (IDispatch). Type information itself lives in typeinfo.h.
#pragma once

#include "runtime/unknown.h"
#include "runtime/variant.h"

struct ITypeInfo;

// Flag bits that may be combined in Invoke's wFlags; a read that may also be a method call passes
// DISPATCH_METHOD | DISPATCH_PROPERTYGET, 0x3.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
// The id a property put passes as its named argument, marking that entry of rgvarg as the value
// being assigned.
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;

// For Obj.F(a, b), cArgs is 2, rgvarg[0] holds b and rgvarg[1] holds a. The cNamedArgs ids in
// rgdispidNamedArgs name the first cNamedArgs entries of rgvarg.
struct DISPPARAMS {
    VARIANTARG* rgvarg;  // arguments in reverse order (last argument first)
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    HRESULT scode;
};

struct IDispatch : IUnknown {
    static constexpr IID iid = MakeGuid("00020400-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;
};

inline constexpr IID IID_IDispatch = IDispatch::iid;
