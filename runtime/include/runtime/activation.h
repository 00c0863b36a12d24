// Per-thread initialisation and creation of objects by class identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/classfactory.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// Counted per thread; creation functions return CO_E_NOTINITIALIZED on a thread that has not
// initialised. CoInitialize returns S_FALSE when the thread was already initialised.
VKRT_API HRESULT CoInitialize(void* reserved);
VKRT_API HRESULT CoInitializeEx(void* reserved, DWORD coinit);
VKRT_API void CoUninitialize();

// Looks up HKCR\CLSID\{clsid}\InprocServer32, loads that shared library once per process
// (dlopen), and asks its DllGetClassObject. REGDB_E_CLASSNOTREG when the class is not
// registered, CO_E_DLLNOTFOUND when the library cannot be loaded, CO_E_ERRORINDLL when it
// lacks the export.
VKRT_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, void* reserved, REFIID riid,
                                  void** ppv);
VKRT_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsctx, REFIID riid,
                                  void** ppv);
// Unloads loaded libraries whose DllCanUnloadNow answers S_OK.
VKRT_API void CoFreeUnusedLibraries();

// ProgID <-> class identifier through HKCR\<ProgID>\CLSID (following CurVer) and
// HKCR\CLSID\{clsid}\ProgID. CO_E_CLASSSTRING / REGDB_E_CLASSNOTREG when absent.
VKRT_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* pclsid);
VKRT_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);  // free with CoTaskMemFree
VKRT_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* pclsid);
VKRT_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax);  // chars incl. 0
VKRT_API void* CoTaskMemAlloc(size_t size);
VKRT_API void CoTaskMemFree(void* p);

// UTF-8 conveniences over the two lookups above.
VKRT_API std::optional<CLSID> ClassIdFromProgId(std::string_view progId);
VKRT_API std::optional<std::string> ProgIdFromClassId(REFCLSID clsid);
