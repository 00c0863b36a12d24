// The test component: one class, Echo, served through the runtime's server helpers.
#include "echo.h"

#include "runtime/server.h"

namespace {

// Implements IEcho and ISupportErrorInfo on the runtime's ComObject base, and its instances are
// made by g_echoFactory below.
class EchoObject final : public ComObject<IEcho, ISupportErrorInfo> {
  public:
    using ComObject::ComObject;

    HRESULT Echo(BSTR text, BSTR* result) override {
        if (!result)
            return E_POINTER;
        *result = SysAllocStringLen(text, SysStringLen(text));
        return S_OK;
    }
    HRESULT Fail() override {
        // Installs the error information and returns E_ECHO_FAILED, which the caller turns into a
        // _com_error carrying that text and source.
        return ReportError(E_ECHO_FAILED, kEchoProgId, kEchoErrorText, IEcho::iid);
    }
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // Answers S_OK only for IEcho's identifier, the one Fail reports against, and S_FALSE for
        // any other.
        return riid == IEcho::iid ? S_OK : S_FALSE;
    }
};

// UpdateRegistry fills %MODULE% with the library's path, as the activation tests check. NoRemove
// keeps the shared CLSID key when unregistering, while ForceRemove deletes the class key with all
// its subkeys.
constexpr char kScript[] = R"(
HKCR
{
    VkTest.Echo.1 = s 'Echo Class'
    {
        CLSID = s '{CAD7C71D-3775-4626-90FA-D2F2F110BD84}'
    }
    VkTest.Echo = s 'Echo Class'
    {
        CLSID = s '{CAD7C71D-3775-4626-90FA-D2F2F110BD84}'
        CurVer = s 'VkTest.Echo.1'
    }
    NoRemove CLSID
    {
        ForceRemove {CAD7C71D-3775-4626-90FA-D2F2F110BD84} = s 'Echo Class'
        {
            ProgID = s 'VkTest.Echo.1'
            VersionIndependentProgID = s 'VkTest.Echo'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

ComModule g_module;
ClassFactory<EchoObject> g_echoFactory(g_module);

}  // namespace

// Clears *ppv before any other check, so every failure leaves it null, and serves only CLSID_Echo.
VK_COMPONENT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_Echo)
        return CLASS_E_CLASSNOTAVAILABLE;
    return g_echoFactory.QueryInterface(riid, ppv);
}

VK_COMPONENT_EXPORT HRESULT DllCanUnloadNow() {
    // The activation tests see S_FALSE while an object or a server lock is outstanding, and S_OK
    // once none is.
    return g_module.CanUnloadNow();
}

VK_COMPONENT_EXPORT HRESULT DllRegisterServer() {
    // The second argument is true when registering and false when unregistering, from one shared
    // script.
    return g_module.UpdateRegistry(kScript, true);
}

VK_COMPONENT_EXPORT HRESULT DllUnregisterServer() {
    return g_module.UpdateRegistry(kScript, false);
}
