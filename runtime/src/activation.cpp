// Per-thread initialisation, loading of component libraries and creation by class identifier.
#include "runtime/activation.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "runtime/bstr.h"
#include "runtime/registry.h"

namespace {

// The thread's count of CoInitialize calls not yet matched by CoUninitialize. While it is zero,
// CoGetClassObject answers CO_E_NOTINITIALIZED.
thread_local unsigned t_initCount = 0;

// The handle and entry points of one dlopen'd library. The handle is closed only by
// CoFreeUnusedLibraries.
struct LoadedLibrary {
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;  // may be null: such a library stays loaded
};

// Libraries stay in this table from their first use until CoFreeUnusedLibraries unloads
// them. Recursive: a library may create other objects while it hands out a class object.
std::recursive_mutex g_librariesMutex;
// Keyed by the InprocServer32 path text exactly as registered, so two spellings of one file make
// two entries. Use it only while holding g_librariesMutex.
std::map<std::string, LoadedLibrary>& Libraries() {
    static auto* libraries = new std::map<std::string, LoadedLibrary>();  // never destroyed
    return *libraries;
}

std::string ClassKey(REFCLSID clsid) {
    return "HKEY_CLASSES_ROOT\\CLSID\\" + GuidToString(clsid);
}

// The key of a ProgID, or nullptr; a ProgID is one key name, never a path.
const RegistryKey* ProgIdKey(const RegistryKey& root, std::string_view progId) {
    // A backslash would let Find descend into a subkey path such as "A\B", so such names are
    // refused.
    if (progId.empty() || progId.find('\\') != std::string_view::npos)
        return nullptr;
    return root.Find("HKEY_CLASSES_ROOT\\" + std::string(progId));
}

// Gives the unnamed (default) value of the subkey, or nullptr when the subkey or that value is
// missing.
const std::string* DefaultValueOf(const RegistryKey& key, std::string_view subkey) {
    const RegistryKey* sub = key.Find(subkey);
    return sub ? sub->Value("") : nullptr;
}

std::optional<CLSID> ClassOfProgId(const RegistryKey& root, std::string_view progId) {
    // CurVer names the current versioned ProgID; the bound stops a CurVer loop.
    for (int hops = 0; hops < 8; ++hops) {
        const RegistryKey* key = ProgIdKey(root, progId);
        if (!key)
            return std::nullopt;
        const std::string* curVer = DefaultValueOf(*key, "CurVer");
        const RegistryKey* current = curVer ? ProgIdKey(root, *curVer) : nullptr;
        // When the CurVer target is missing, is this same key, or has no CLSID subkey, the current
        // key's own CLSID is used instead.
        if (current && current != key && current->Find("CLSID")) {
            progId = *curVer;
            continue;
        }
        const std::string* clsid = DefaultValueOf(*key, "CLSID");
        // A CLSID value that does not parse also gives nullopt.
        return clsid ? GuidFromString(*clsid) : std::nullopt;
    }
    return std::nullopt;
}

// The caller frees the result with CoTaskMemFree. It is nullptr when allocation fails.
LPOLESTR TaskString(std::u16string_view text) {
    auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!p)
        return nullptr;
    std::memcpy(p, text.data(), text.size() * sizeof(OLECHAR));
    p[text.size()] = 0;
    return p;
}

}  // namespace

HRESULT CoInitialize(void* reserved) {
    return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(void*, DWORD) {
    // Both arguments are ignored, so every apartment model is accepted. Each call, the S_FALSE
    // ones included, needs its own CoUninitialize.
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Extra calls at zero are ignored rather than wrapping the unsigned count.
    if (t_initCount > 0)
        --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD clsctx, void*, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (t_initCount == 0)
        return CO_E_NOTINITIALIZED;
    if ((clsctx & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    try {
        std::shared_ptr<const RegistryKey> root;
        HRESULT hr = RegistryRead(root);
        if (FAILED(hr))
            return hr;
        // A missing InprocServer32 default value gives REGDB_E_CLASSNOTREG, and an empty one gives
        // CO_E_DLLNOTFOUND.
        const RegistryKey* server = root->Find(ClassKey(rclsid) + "\\InprocServer32");
        const std::string* path = server ? server->Value("") : nullptr;
        if (!path)
            return REGDB_E_CLASSNOTREG;
        if (path->empty())
            return CO_E_DLLNOTFOUND;

        std::lock_guard lock(g_librariesMutex);
        auto& libraries = Libraries();
        auto it = libraries.find(*path);
        if (it == libraries.end()) {
            // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here as
            // CO_E_DLLNOTFOUND. RTLD_LOCAL lets each library export the same entry-point names.
            void* handle = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle)
                return CO_E_DLLNOTFOUND;
            auto get = reinterpret_cast<DllGetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
            // A library without DllGetClassObject is closed and not cached, so a later call tries
            // dlopen again.
            if (!get) {
                ::dlclose(handle);
                return CO_E_ERRORINDLL;
            }
            auto canUnload =
                reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
            it = libraries.emplace(*path, LoadedLibrary{handle, get, canUnload}).first;
        }
        // Called under the lock so the library cannot be unloaded before its class object
        // holds a reference on it.
        return it->second.getClassObject(rclsid, riid, ppv);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD clsctx, REFIID riid,
                         void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    // IClassFactory is always requested; riid reaches only CreateInstance.
    HRESULT hr = CoGetClassObject(rclsid, clsctx, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    // The factory is released whether CreateInstance succeeded or not.
    factory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard lock(g_librariesMutex);
    auto& libraries = Libraries();
    for (auto it = libraries.begin(); it != libraries.end();) {
        // Only an exact S_OK unloads. Libraries without DllCanUnloadNow are never unloaded. erase
        // returns the next entry, which keeps the loop valid.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            ::dlclose(it->second.handle);
            it = libraries.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* pclsid) {
    if (!progId || !pclsid)
        return E_INVALIDARG;
    try {
        // The ProgID is converted to UTF-8 before the lookup. An unknown name, or one whose CurVer
        // chain does not resolve, gives CO_E_CLASSSTRING.
        std::optional<CLSID> clsid = ClassIdFromProgId(Utf8FromUtf16(progId));
        if (!clsid)
            return CO_E_CLASSSTRING;
        *pclsid = *clsid;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    try {
        std::optional<std::string> name = ProgIdFromClassId(clsid);
        if (!name)
            return REGDB_E_CLASSNOTREG;
        *progId = TaskString(Utf16FromUtf8(*name));
        return *progId ? S_OK : E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* pclsid) {
    if (!pclsid)
        return E_INVALIDARG;
    // Null text gives GUID_NULL with S_OK.
    if (!text) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    std::u16string_view view(text);
    // Text that opens with '{' must close with '}' and parse as a GUID, or it fails with
    // CO_E_CLASSSTRING. Any other text is looked up as a ProgID.
    if (!view.empty() && view.front() == u'{') {
        std::optional<GUID> guid =
            view.back() == u'}' ? GuidFromString(Utf8FromUtf16(view)) : std::nullopt;
        if (!guid)
            return CO_E_CLASSSTRING;
        *pclsid = *guid;
        return S_OK;
    }
    return CLSIDFromProgID(text, pclsid);
}

// Returns the count written including the terminator, or 0 when the buffer is null or too short.
// Each char of the text is widened one by one.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int cchMax) {
    std::string text = GuidToString(guid);
    if (!buffer || cchMax < static_cast<int>(text.size()) + 1)
        return 0;
    for (size_t i = 0; i < text.size(); ++i)
        buffer[i] = static_cast<OLECHAR>(text[i]);
    buffer[text.size()] = 0;
    return static_cast<int>(text.size()) + 1;
}

void* CoTaskMemAlloc(size_t size) {
    // A zero size is raised to 1, so a null result comes only from a failed allocation.
    return std::malloc(size ? size : 1);
}

void CoTaskMemFree(void* p) {
    std::free(p);
}

std::optional<CLSID> ClassIdFromProgId(std::string_view progId) {
    std::shared_ptr<const RegistryKey> root;
    // A failed registry read is reported as not found, and its HRESULT is dropped.
    if (FAILED(RegistryRead(root)))
        return std::nullopt;
    return ClassOfProgId(*root, progId);
}

std::optional<std::string> ProgIdFromClassId(REFCLSID clsid) {
    std::shared_ptr<const RegistryKey> root;
    if (FAILED(RegistryRead(root)))
        return std::nullopt;
    const RegistryKey* key = root->Find(ClassKey(clsid) + "\\ProgID");
    const std::string* value = key ? key->Value("") : nullptr;
    // An empty ProgID value counts as absent.
    if (!value || value->empty())
        return std::nullopt;
    return *value;
}
