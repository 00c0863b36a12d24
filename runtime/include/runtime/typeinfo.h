// Type information: ITypeLib and ITypeInfo served from a library's static description
// (typedesc.h), late-bound calls through it, and type library registration and loading.
#pragma once

#include "runtime/dispatch.h"
#include "runtime/typedesc.h"

struct ITypeLib;

constexpr DISPID MEMBERID_NIL = DISPID_UNKNOWN;  // the type or library itself
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = static_cast<HRESULT>(0x80029C4A);

enum TYPEKIND {
    TKIND_ENUM = 0,
    TKIND_DISPATCH = 4,  // a dual interface (TYPEFLAG_FDUAL)
    TKIND_COCLASS = 5,
};

constexpr WORD TYPEFLAG_FCANCREATE = 0x2;
constexpr WORD TYPEFLAG_FDUAL = 0x40;
constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr WORD TYPEFLAG_FDISPATCHABLE = 0x1000;

// The platform a registered type library file is for: its key under the LCID key.
enum SYSKIND {
    SYS_LINUX64 = 0x40,  // "linux64"
};

struct TYPEATTR {
    GUID guid;  // GUID_NULL for enumerations
    TYPEKIND typekind;
    WORD cFuncs;      // interface members
    WORD cVars;       // enumeration constants
    WORD cImplTypes;  // 1: IDispatch for an interface, the default interface for a class
    WORD wTypeFlags;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
};

struct TLIBATTR {
    GUID guid;
    LCID lcid;
    SYSKIND syskind;
    WORD wMajorVerNum;
    WORD wMinorVerNum;
    WORD wLibFlags;
};

struct ITypeInfo : IUnknown {
    static constexpr IID iid = MakeGuid("00020401-0000-0000-C000-000000000046");
    virtual HRESULT GetTypeAttr(TYPEATTR* pTypeAttr) = 0;
    // Members and constants, by index; the descriptions live as long as the type library.
    virtual HRESULT GetFuncDesc(UINT index, const MemberDescription** ppFuncDesc) = 0;
    virtual HRESULT GetVarDesc(UINT index, const ConstantDescription** ppVarDesc) = 0;
    virtual HRESULT GetImplTypeGuid(UINT index, GUID* pGuid) = 0;
    // Case-insensitive: rgszNames[0] is a member, the others its parameters (their ids are
    // their positions). DISP_E_UNKNOWNNAME with DISPID_UNKNOWN for each name not found.
    virtual HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, DISPID* pMemId) = 0;
    // Calls a member on `pvInstance`, a pointer to the described interface, with the
    // semantics of IDispatch::Invoke.
    virtual HRESULT Invoke(void* pvInstance, DISPID memid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
    // MEMBERID_NIL gives the type's own name and help string. Null out pointers are skipped.
    virtual HRESULT GetDocumentation(DISPID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                     DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) = 0;
};

struct ITypeLib : IUnknown {
    static constexpr IID iid = MakeGuid("00020402-0000-0000-C000-000000000046");
    virtual UINT GetTypeInfoCount() = 0;
    virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) = 0;
    virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetLibAttr(TLIBATTR* pTLibAttr) = 0;
    // Index -1 gives the library's own name and help string.
    virtual HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                     DWORD* pdwHelpContext, BSTR* pBstrHelpFile) = 0;
};

inline constexpr IID IID_ITypeInfo = ITypeInfo::iid;
inline constexpr IID IID_ITypeLib = ITypeLib::iid;

// A component library keeps its type library inside itself and exports
// extern "C" HRESULT DllGetTypeLib(ITypeLib**).
using DllGetTypeLibFn = HRESULT (*)(ITypeLib** ppTLib);

// A type library served from `description`, which must outlive it (a library's static).
// E_INVALIDARG when a member lacks its thunk or a class names an interface not described.
VKRT_API HRESULT TypeLibFromDescription(const TypeLibDescription& description, ITypeLib** ppTLib);
// The type info of one interface or class of `description`; TYPE_E_ELEMENTNOTFOUND if absent.
VKRT_API HRESULT TypeInfoFromDescription(const TypeLibDescription& description, REFGUID guid,
                                         ITypeInfo** ppTInfo);

// Writes, in one registry transaction:
//   HKCR\TypeLib\{libid}\<major>.<minor>           = help string (or name)    (hex numbers)
//                                   \<lcid>\linux64 = full path of the library
//                                   \FLAGS          = "0"
//                                   \HELPDIR        = helpDir (default: the library's directory)
//   HKCR\Interface\{iid}                           = interface name, for each interface
//                      \TypeLib                    = {libid}, value Version = "<major>.<minor>"
// A relative path is stored made absolute.
VKRT_API HRESULT RegisterTypeLib(ITypeLib* ptlib, const char* fullPath, const char* helpDir);
// Removes the path for lcid/syskind; when no other remains, the version key and the Interface
// keys that name this library and version, and the library key once it has no version left.
// TYPE_E_LIBNOTREGISTERED when that path is not registered.
VKRT_API HRESULT UnRegisterTypeLib(REFGUID libid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                   SYSKIND syskind);
// dlopens `path` and asks its DllGetTypeLib; TYPE_E_CANTLOADLIBRARY when it cannot be loaded
// or lacks the export. The library stays loaded while the type library (or one of its type
// infos) lives, since the description lives in it; for the rest of the process when its
// type library is not one made by TypeLibFromDescription.
VKRT_API HRESULT LoadTypeLib(const char* path, ITypeLib** pptlib);
// Loads the registered library: the same major version with the highest minor not below
// wVerMinor; the lcid's key, else its primary language's, else "0".
// TYPE_E_LIBNOTREGISTERED when nothing fits or the file holds another library.
VKRT_API HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                ITypeLib** pptlib);
