// Entry points of the database objects library.
#include "components.h"
#include "runtime/server.h"

namespace {

// The registration script used both to add and to remove the entries: each class gets a versioned
// and a version-independent ProgID that lead to its CLSID, and under the shared CLSID root a key
// naming this library as an in-process server with apartment threading. ForceRemove keys go whole
// on removal, while the NoRemove root stays.
constexpr char kScript[] = R"(
HKCR
{
    VkDb.Connection.1 = s 'Connection Class'
    {
        CLSID = s '{DAC8B20C-76D0-4A91-A26C-A5876C12EFA6}'
    }
    VkDb.Connection = s 'Connection Class'
    {
        CLSID = s '{DAC8B20C-76D0-4A91-A26C-A5876C12EFA6}'
        CurVer = s 'VkDb.Connection.1'
    }
    VkDb.Recordset.1 = s 'Recordset Class'
    {
        CLSID = s '{574CA81E-6D75-4980-9308-384309D8C277}'
    }
    VkDb.Recordset = s 'Recordset Class'
    {
        CLSID = s '{574CA81E-6D75-4980-9308-384309D8C277}'
        CurVer = s 'VkDb.Recordset.1'
    }
    NoRemove CLSID
    {
        ForceRemove {DAC8B20C-76D0-4A91-A26C-A5876C12EFA6} = s 'Connection Class'
        {
            ProgID = s 'VkDb.Connection.1'
            VersionIndependentProgID = s 'VkDb.Connection'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
        ForceRemove {574CA81E-6D75-4980-9308-384309D8C277} = s 'Recordset Class'
        {
            ProgID = s 'VkDb.Recordset.1'
            VersionIndependentProgID = s 'VkDb.Recordset'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

// The two factories live as long as the library; DllGetClassObject hands out interfaces on these
// objects rather than making new ones.
ComModule g_module;
ClassFactory<dbaccess::Connection> g_connectionFactory(g_module);
ClassFactory<dbaccess::Recordset> g_recordsetFactory(g_module);

}  // namespace

// *ppv is cleared before the class lookup, so every failure, including an unknown class, leaves
// the caller holding null.
VK_COMPONENT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid == CLSID_Connection)
        return g_connectionFactory.QueryInterface(riid, ppv);
    if (rclsid == CLSID_Recordset)
        return g_recordsetFactory.QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

// Whether the library may unload is left entirely to the module.
VK_COMPONENT_EXPORT HRESULT DllCanUnloadNow() {
    return g_module.CanUnloadNow();
}

// The same script serves both calls; true writes the entries and false removes them.
VK_COMPONENT_EXPORT HRESULT DllRegisterServer() {
    return g_module.UpdateRegistry(kScript, true);
}

VK_COMPONENT_EXPORT HRESULT DllUnregisterServer() {
    return g_module.UpdateRegistry(kScript, false);
}
