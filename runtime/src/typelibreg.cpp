// Type library registration under HKCR\TypeLib and HKCR\Interface, and loading a type library
// from the component library that holds it.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "runtime/bstr.h"
#include "runtime/registry.h"
#include "runtime/typeinfo.h"
#include "typelibmodule.h"

namespace {

constexpr char kTypeLibRoot[] = "HKEY_CLASSES_ROOT\\TypeLib\\";
constexpr char kInterfaceRoot[] = "HKEY_CLASSES_ROOT\\Interface";

// The output is lowercase hex without a prefix, so 10 becomes "a".
std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

// Version keys are written in hex, as "<major>.<minor>".
std::string VersionKey(WORD major, WORD minor) {
    return Hex(major) + "." + Hex(minor);
}

// The whole key must be consumed: "1.a" parses as (1, 10), while "1.a-x" is rejected because %n
// falls short of the key's length.
std::optional<std::pair<unsigned, unsigned>> ParseVersion(const std::string& key) {
    unsigned major = 0, minor = 0;
    int used = 0;
    if (std::sscanf(key.c_str(), "%x.%x%n", &major, &minor, &used) != 2 ||
        used != static_cast<int>(key.size()))
        return std::nullopt;
    return std::make_pair(major, minor);
}

// Two keys are equal when neither sorts before the other under the registry's case-insensitive
// order.
bool SameKey(const std::string& a, const char* b) {
    return !RegistryKey::LessNoCase{}(a, b) && !RegistryKey::LessNoCase{}(b, a);
}

// Only linux64 has a key name; any other platform yields null.
const char* SyskindKey(SYSKIND syskind) {
    return syskind == SYS_LINUX64 ? "linux64" : nullptr;
}

struct InterfaceEntry {
    std::string iid;
    std::string name;
};

// The interfaces of `lib` with their names.
HRESULT ListInterfaces(ITypeLib* lib, std::vector<InterfaceEntry>& out) {
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        TYPEKIND kind{};
        if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_DISPATCH)
            continue;
        ITypeInfo* info = nullptr;
        HRESULT hr = lib->GetTypeInfo(i, &info);
        if (FAILED(hr))
            return hr;
        TYPEATTR attr{};
        BSTR name = nullptr;
        hr = info->GetTypeAttr(&attr);
        if (SUCCEEDED(hr))
            hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        info->Release();
        if (FAILED(hr))
            return hr;
        out.push_back({GuidToString(attr.guid), Utf8FromBstr(name)});
        SysFreeString(name);
    }
    return S_OK;
}

// Libraries whose type library is not one of this runtime's objects stay loaded for the
// process, since nothing tells when their type library goes.
void KeepLoaded(void* handle) {
    static std::mutex lock;
    static std::set<void*> kept;
    std::lock_guard<std::mutex> guard(lock);
    if (!kept.insert(handle).second)
        ::dlclose(handle);  // one reference is enough
}

}  // namespace

// Everything the registry needs is read from the type library first, so the update callback only
// writes keys.
HRESULT RegisterTypeLib(ITypeLib* ptlib, const char* fullPath, const char* helpDir) {
    if (!ptlib || !fullPath || !*fullPath)
        return E_INVALIDARG;
    try {
        TLIBATTR attr{};
        HRESULT hr = ptlib->GetLibAttr(&attr);
        if (FAILED(hr))
            return hr;
        BSTR name = nullptr, doc = nullptr;
        hr = ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
        if (FAILED(hr))
            return hr;
        // The registered title is the doc string when it is non-empty, otherwise the library name.
        const std::string title = SysStringLen(doc) ? Utf8FromBstr(doc) : Utf8FromBstr(name);
        SysFreeString(name);
        SysFreeString(doc);
        std::vector<InterfaceEntry> interfaces;
        hr = ListInterfaces(ptlib, interfaces);
        if (FAILED(hr))
            return hr;

        std::error_code ec;
        // The path is made absolute so the stored path does not depend on the current directory.
        std::filesystem::path path = std::filesystem::absolute(fullPath, ec);
        if (ec)
            return E_INVALIDARG;
        const std::string dir = helpDir ? std::string(helpDir) : path.parent_path().string();
        const std::string libid = GuidToString(attr.guid);
        const std::string version = VersionKey(attr.wMajorVerNum, attr.wMinorVerNum);
        return RegistryUpdate([&](RegistryKey& root) {
            // The layout is TypeLib\{libid}\<version>\<lcid hex>\linux64 = path; lcid 0 gives the
            // subkey "0\linux64".
            RegistryKey& ver = root.Create(kTypeLibRoot + libid + "\\" + version);
            ver.SetValue("", title);
            ver.Create(Hex(attr.lcid) + "\\linux64").SetValue("", path.string());
            ver.Create("FLAGS").SetValue("", "0");
            ver.Create("HELPDIR").SetValue("", dir);
            for (const InterfaceEntry& i : interfaces) {
                RegistryKey& key = root.Create(std::string(kInterfaceRoot) + "\\" + i.iid);
                key.SetValue("", i.name);
                // Each interface records its library id and version; UnRegisterTypeLib uses them
                // to find the interfaces it owns.
                RegistryKey& tl = key.Create("TypeLib");
                tl.SetValue("", libid);
                tl.SetValue("Version", version);
            }
            return S_OK;
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// Only the one platform entry is removed, then empty levels are pruned upward while nothing else
// is registered under them.
HRESULT UnRegisterTypeLib(REFGUID libid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
    const char* platform = SyskindKey(syskind);
    if (!platform)
        return E_INVALIDARG;
    try {
        const std::string id = GuidToString(libid);
        const std::string version = VersionKey(wVerMajor, wVerMinor);
        const std::string lcidKey = Hex(lcid);
        return RegistryUpdate([&](RegistryKey& root) -> HRESULT {
            RegistryKey* lib = root.Find(kTypeLibRoot + id);
            RegistryKey* ver = lib ? lib->Find(version) : nullptr;
            RegistryKey* lc = ver ? ver->Find(lcidKey) : nullptr;
            if (!lc || !lc->Remove(platform))
                return TYPE_E_LIBNOTREGISTERED;
            // Other platforms under the same locale keep that locale key.
            if (!lc->subkeys().empty())
                return S_OK;
            ver->Remove(lcidKey);
            for (const auto& [name, key] : ver->subkeys()) {
                // Another locale's registration keeps the version alive.
                if (!SameKey(name, "FLAGS") && !SameKey(name, "HELPDIR") && !key->subkeys().empty())
                    return S_OK;
            }
            lib->Remove(version);
            if (lib->subkeys().empty())
                root.Remove(kTypeLibRoot + id);
            // Interfaces owned by this library id and version are removed. They are collected
            // first because removing entries while iterating subkeys would disturb the loop.
            if (RegistryKey* interfaces = root.Find(kInterfaceRoot)) {
                std::vector<std::string> gone;
                for (const auto& [iid, key] : interfaces->subkeys()) {
                    const RegistryKey* tl = key->Find("TypeLib");
                    const std::string* owner = tl ? tl->Value("") : nullptr;
                    const std::string* owned = tl ? tl->Value("Version") : nullptr;
                    if (owner && owned && GuidFromString(*owner) == libid && *owned == version)
                        gone.push_back(iid);
                }
                for (const std::string& iid : gone)
                    interfaces->Remove(iid);
            }
            return S_OK;
        });
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The handle ends with one owner: the type library when it is this runtime's own, otherwise the
// process-wide set in KeepLoaded.
HRESULT LoadTypeLib(const char* path, ITypeLib** pptlib) {
    if (!path || !pptlib)
        return E_INVALIDARG;
    *pptlib = nullptr;
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return TYPE_E_CANTLOADLIBRARY;
    auto get = reinterpret_cast<DllGetTypeLibFn>(::dlsym(handle, "DllGetTypeLib"));
    if (!get) {
        ::dlclose(handle);
        return TYPE_E_CANTLOADLIBRARY;
    }
    HRESULT hr = get(pptlib);
    // On failure the output is cleared and the library is closed, since nothing else refers to it.
    if (FAILED(hr) || !*pptlib) {
        *pptlib = nullptr;
        ::dlclose(handle);
        return FAILED(hr) ? hr : E_UNEXPECTED;
    }
    // The type library now closes the handle when its last reference goes.
    if (TypeLibHoldModule(*pptlib, handle))
        return hr;
    try {
        KeepLoaded(handle);
    } catch (const std::bad_alloc&) {
        // Not recorded: the library simply keeps one more reference.
    }
    return hr;
}

// The loader picks the registered version with the same major number and the highest minor number
// at least the one asked for. A request for 1.2 with keys "1.0", "1.3", "1.a" and "2.5" picks
// "1.a" (minor 10).
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                       ITypeLib** pptlib) {
    if (!pptlib)
        return E_INVALIDARG;
    *pptlib = nullptr;
    std::string path;
    try {
        std::shared_ptr<const RegistryKey> root;
        HRESULT hr = RegistryRead(root);
        if (FAILED(hr))
            return hr;
        const RegistryKey* lib = root->Find(kTypeLibRoot + GuidToString(rguid));
        if (!lib)
            return TYPE_E_LIBNOTREGISTERED;
        const RegistryKey* best = nullptr;
        unsigned bestMinor = 0;
        for (const auto& [name, key] : lib->subkeys()) {
            auto v = ParseVersion(name);
            if (v && v->first == wVerMajor && v->second >= wVerMinor &&
                (!best || v->second > bestMinor)) {
                best = key.get();
                bestMinor = v->second;
            }
        }
        if (!best)
            return TYPE_E_LIBNOTREGISTERED;
        const RegistryKey* platform = nullptr;
        // Locales are tried in order: exact, then masked with 0x3FF, then 0. For 0x409 that is
        // 0x409, then 0x9, then 0.
        for (LCID candidate : {lcid, lcid & 0x3FFu, 0u}) {
            if (const RegistryKey* lc = best->Find(Hex(candidate))) {
                platform = lc->Find("linux64");
                if (platform)
                    break;
            }
        }
        const std::string* value = platform ? platform->Value("") : nullptr;
        if (!value || value->empty())
            return TYPE_E_LIBNOTREGISTERED;
        // The path is copied out so the registry snapshot can go before the library is loaded.
        path = *value;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = LoadTypeLib(path.c_str(), pptlib);
    if (FAILED(hr))
        return hr;
    TLIBATTR attr{};
    // A library at the registered path that carries a different id is reported as not registered.
    if (FAILED((*pptlib)->GetLibAttr(&attr)) || attr.guid != rguid) {
        (*pptlib)->Release();
        *pptlib = nullptr;
        return TYPE_E_LIBNOTREGISTERED;
    }
    return hr;
}
