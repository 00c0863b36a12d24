// Entry points of the link library as an in-process component server.
#include <mutex>
#include <string>

#include "objects.h"
#include "resources.h"
#include "runtime/typeinfo.h"

using namespace trelkon;

namespace {

// Both class factories are built on this module object, and the unload check, the registry scripts
// and the library's own path are all asked of it.
ComModule g_module;

// Class factories are made on first request and kept; the creation is serialised.
IClassFactory* FactoryFor(REFCLSID clsid) {
    // call_once makes the two factories exactly once even when first requests race; they are never
    // deleted, so a pointer handed out stays valid for the life of the process.
    static std::once_flag once;
    static ClassFactory<FrameObject>* frameFactory = nullptr;
    static ClassFactory<ComFrameObject>* comFrameFactory = nullptr;
    std::call_once(once, [] {
        frameFactory = new ClassFactory<FrameObject>(g_module);
        comFrameFactory = new ClassFactory<ComFrameObject>(g_module);
    });
    if (clsid == CLSID_Frame)
        return frameFactory;
    if (clsid == CLSID_ComFrame)
        return comFrameFactory;
    // An unknown class gives null, which DllGetClassObject turns into CLASS_E_CLASSNOTAVAILABLE.
    return nullptr;
}

// "/opt/lib/libx.so" gives "/opt/lib"; a bare "libx.so" with no slash gives ".".
std::string Directory(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

HRESULT RegisterTypeLibrary(const std::string& path) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLib(path.c_str(), &library);
    if (FAILED(hr)) {
        // A type library kept beside the library, under the same name.
        const auto dot = path.rfind('.');
        const std::string tlb = (dot == std::string::npos ? path : path.substr(0, dot)) + ".tlb";
        hr = LoadTypeLib(tlb.c_str(), &library);
        if (FAILED(hr))
            return hr;
    }
    // Registered under the library's path with its folder as the help folder; the loaded library
    // is released whatever the result.
    hr = RegisterTypeLib(library, path.c_str(), Directory(path).c_str());
    library->Release();
    return hr;
}

}  // namespace

VK_COMPONENT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = FactoryFor(rclsid);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(riid, ppv);
}

VK_COMPONENT_EXPORT HRESULT DllCanUnloadNow() {
    return g_module.CanUnloadNow();
}

VK_COMPONENT_EXPORT HRESULT DllRegisterServer() {
    // Scripts run in this order and stop at the first failure, leaving the earlier ones applied.
    for (UINT script : {IDR_COMFRAME, IDR_FRAME}) {
        const HRESULT hr = g_module.UpdateRegistry(RegistrarScript(script), true);
        if (FAILED(hr))
            return hr;
    }
    return RegisterTypeLibrary(g_module.Path());
}

VK_COMPONENT_EXPORT HRESULT DllUnregisterServer() {
    for (UINT script : {IDR_COMFRAME, IDR_FRAME}) {
        const HRESULT hr = g_module.UpdateRegistry(RegistrarScript(script), false);
        if (FAILED(hr))
            return hr;
    }
    // Unregistered by the identity and version of the built-in description, not by loading the
    // file.
    const auto& library = TrelkonTypeLibrary();
    const HRESULT hr =
        UnRegisterTypeLib(library.libid, library.major, library.minor, 0, SYS_LINUX64);
    // A library that was never registered counts as success, so unregistering twice does not fail.
    return hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
}

VK_COMPONENT_EXPORT HRESULT DllGetTypeLib(ITypeLib** ppTLib) {
    return TypeLibFromDescription(TrelkonTypeLibrary(), ppTLib);
}

// Version block: "FileVersion", "ProductVersion", "FileDescription", "ProductName",
// "InternalName", "OriginalFilename"; nullptr for other keys.
VK_COMPONENT_EXPORT const char* DllVersionString(const char* key) {
    if (!key)
        return nullptr;
    const auto text = VersionString(key);
    return text ? text->data() : nullptr;  // the table holds string literals
}

// File version as four numbers: 1.0.0.1.
VK_COMPONENT_EXPORT HRESULT DllGetVersion(WORD* major, WORD* minor, WORD* build, WORD* revision) {
    // All four pointers are checked before any is written, so on E_POINTER none changes.
    if (!major || !minor || !build || !revision)
        return E_POINTER;
    *major = kFileVersion.major;
    *minor = kFileVersion.minor;
    *build = kFileVersion.build;
    *revision = kFileVersion.revision;
    return S_OK;
}
