// Entry points of the record component library.
#include "category_info.h"
#include "runtime/server.h"
#include "runtime/typeinfo.h"
#include "trade_record.h"
#include "trade_store.h"
#include "type_library.h"

namespace {

// Registration script. Each of the three classes gets a versioned ProgID and a version-independent
// one that names it through CurVer, and both lead to the class's CLSID. Under CLSID, each class
// gets the in-process server, the apartment threading model and the type library's identifier.
// ForceRemove deletes each class key whole on unregistration, while NoRemove keeps the shared
// CLSID key.
constexpr char kScript[] = R"(
HKCR
{
    CardSys.TradeRecord.1 = s 'TradeRecord Class'
    {
        CLSID = s '{B6638614-6394-479A-852A-F2F3794712B9}'
    }
    CardSys.TradeRecord = s 'TradeRecord Class'
    {
        CLSID = s '{B6638614-6394-479A-852A-F2F3794712B9}'
        CurVer = s 'CardSys.TradeRecord.1'
    }
    CardSys.CategoryInfo.1 = s 'CategoryInfo Class'
    {
        CLSID = s '{ABDF934A-0F31-4B62-9638-9349991B56A1}'
    }
    CardSys.CategoryInfo = s 'CategoryInfo Class'
    {
        CLSID = s '{ABDF934A-0F31-4B62-9638-9349991B56A1}'
        CurVer = s 'CardSys.CategoryInfo.1'
    }
    CardSys.TradeStore.1 = s 'TradeStore Class'
    {
        CLSID = s '{DB5A2AB3-C46C-47E0-BCF2-A40B6B99694E}'
    }
    CardSys.TradeStore = s 'TradeStore Class'
    {
        CLSID = s '{DB5A2AB3-C46C-47E0-BCF2-A40B6B99694E}'
        CurVer = s 'CardSys.TradeStore.1'
    }
    NoRemove CLSID
    {
        ForceRemove {B6638614-6394-479A-852A-F2F3794712B9} = s 'TradeRecord Class'
        {
            ProgID = s 'CardSys.TradeRecord.1'
            VersionIndependentProgID = s 'CardSys.TradeRecord'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{1F3AD120-7D8B-40A5-9F52-064903AB12D1}'
        }
        ForceRemove {ABDF934A-0F31-4B62-9638-9349991B56A1} = s 'CategoryInfo Class'
        {
            ProgID = s 'CardSys.CategoryInfo.1'
            VersionIndependentProgID = s 'CardSys.CategoryInfo'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{1F3AD120-7D8B-40A5-9F52-064903AB12D1}'
        }
        ForceRemove {DB5A2AB3-C46C-47E0-BCF2-A40B6B99694E} = s 'TradeStore Class'
        {
            ProgID = s 'CardSys.TradeStore.1'
            VersionIndependentProgID = s 'CardSys.TradeStore'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            TypeLib = s '{1F3AD120-7D8B-40A5-9F52-064903AB12D1}'
        }
    }
}
)";

// One module object serves the library. Each class factory is built on it, and DllCanUnloadNow
// answers from it. The factories are static, so DllGetClassObject hands out interfaces on these
// same objects each time.
ComModule g_module;
ClassFactory<cardsys::TradeRecord> g_tradeRecordFactory(g_module);
ClassFactory<cardsys::CategoryInfo> g_categoryInfoFactory(g_module);
ClassFactory<cardsys::TradeStore> g_tradeStoreFactory(g_module);

}  // namespace

// *ppv is nulled before the lookup so it is null on every failure. The CLSID picks the factory,
// and that factory's QueryInterface decides which riid it accepts.
VK_COMPONENT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid == CLSID_TradeRecord)
        return g_tradeRecordFactory.QueryInterface(riid, ppv);
    if (rclsid == CLSID_CategoryInfo)
        return g_categoryInfoFactory.QueryInterface(riid, ppv);
    if (rclsid == CLSID_TradeStore)
        return g_tradeStoreFactory.QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

VK_COMPONENT_EXPORT HRESULT DllCanUnloadNow() {
    return g_module.CanUnloadNow();
}

// The type library is built anew from the in-code description on each call, and the caller
// releases what it gets.
VK_COMPONENT_EXPORT HRESULT DllGetTypeLib(ITypeLib** ppTLib) {
    if (!ppTLib)
        return E_POINTER;
    *ppTLib = nullptr;
    try {
        return TypeLibFromDescription(cardsys::TypeLibrary(), ppTLib);
    } catch (const std::exception&) {
        return E_UNEXPECTED;  // a member description that does not fit its signature
    }
}

// Registry entries are written first; when the type library cannot be built or registered
// afterwards, those entries stay written. The library is released whether RegisterTypeLib
// succeeded or not, and its result is returned.
VK_COMPONENT_EXPORT HRESULT DllRegisterServer() {
    HRESULT hr = g_module.UpdateRegistry(kScript, true);
    if (FAILED(hr))
        return hr;
    ITypeLib* library = nullptr;
    hr = DllGetTypeLib(&library);
    if (FAILED(hr))
        return hr;
    hr = RegisterTypeLib(library, g_module.Path().c_str(), nullptr);
    library->Release();
    return hr;
}

// The type library is unregistered first, and its result is kept until the registry entries are
// removed; a registry failure is returned ahead of it. TYPE_E_LIBNOTREGISTERED counts as success,
// so unregistering a library that was never registered, or unregistering twice, still succeeds.
VK_COMPONENT_EXPORT HRESULT DllUnregisterServer() {
    const TypeLibDescription& description = cardsys::TypeLibrary();
    HRESULT typeLib =
        UnRegisterTypeLib(description.libid, description.major, description.minor, 0, SYS_LINUX64);
    HRESULT hr = g_module.UpdateRegistry(kScript, false);
    if (FAILED(hr))
        return hr;
    return typeLib == TYPE_E_LIBNOTREGISTERED ? S_OK : typeLib;
}
