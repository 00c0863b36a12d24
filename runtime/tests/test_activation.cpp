/*
 * Exercises in-process activation of the echo component from start to finish. Each test gets a
 * fresh registry file through the fixture's reg_ member. That member is constructed before SetUp
 * runs, so the registration tool, run as a child process, inherits VKTM_REGISTRY and registers the
 * component there. Tests then create objects through the runtime's activation functions. IsLoaded
 * and CanUnloadNow probe the component library only with RTLD_NOLOAD, so probing never loads it.
 * TearDown frees unused libraries before uninitialising, so an idle component does not stay loaded
 * into the next test.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <thread>

#include "component/echo.h"
#include "runtime/comptr.h"
#include "runtime/registry.h"
#include "support.h"

namespace {

// canonical resolves relative parts and symlinks, giving the full path that the registry is
// expected to hold.
const std::string kComponent = std::filesystem::canonical(TESTCOMPONENT_PATH).string();
const std::string kClassKey = "HKCR\\CLSID\\" + GuidToString(CLSID_Echo);

// With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded. The dlclose
// drops the reference that this probe added.
bool IsLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// Calls the library's own DllCanUnloadNow, and returns E_UNEXPECTED when the library is not loaded
// or lacks the export.
HRESULT CanUnloadNow(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return E_UNEXPECTED;
    auto fn = reinterpret_cast<DllCanUnloadNowFn>(::dlsym(handle, "DllCanUnloadNow"));
    HRESULT hr = fn ? fn() : E_UNEXPECTED;
    ::dlclose(handle);
    return hr;
}

}  // namespace

class Activation : public ::testing::Test {
  protected:
    void SetUp() override {
        // S_OK rather than S_FALSE shows this thread was not already initialised.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ProcessResult r = RunProcess({VKREGSVR_PATH, "-s", TESTCOMPONENT_PATH});
        ASSERT_EQ(r.exitCode, 0) << r.errorText;
    }
    void TearDown() override {
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
    TempRegistry reg_;
};

TEST_F(Activation, ToolRegistersTheComponentWithItsFullPath) {
    // The %MODULE% placeholder has become the canonical library path, and CurVer names the
    // versioned ProgID.
    EXPECT_EQ(RegistryGetValue(kClassKey + "\\InprocServer32"), kComponent);
    EXPECT_EQ(RegistryGetValue(kClassKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    EXPECT_EQ(RegistryGetValue("HKCR\\VkTest.Echo\\CurVer"), kEchoProgId);

    // After unregistering, the class and both ProgID keys are gone. HKCR\CLSID remains because the
    // script marks it NoRemove, and creation then reports that the class is not registered.
    ProcessResult r = RunProcess({VKREGSVR_PATH, "-u", TESTCOMPONENT_PATH});
    ASSERT_EQ(r.exitCode, 0) << r.errorText;
    EXPECT_FALSE(RegistryKeyExists(kClassKey));
    EXPECT_FALSE(RegistryKeyExists("HKCR\\VkTest.Echo"));
    EXPECT_FALSE(RegistryKeyExists("HKCR\\VkTest.Echo.1"));
    EXPECT_TRUE(RegistryKeyExists("HKCR\\CLSID"));
    IEcho* echo = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_Echo, nullptr, CLSCTX_INPROC_SERVER, IEcho::iid,
                               reinterpret_cast<void**>(&echo)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, ToolReportsFailures) {
    // Argument errors exit with 2 and load failures with 1. The registry file and the tool's own
    // executable both stand as files that are not loadable libraries.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* text;
    } cases[] = {
        {{VKREGSVR_PATH}, 2, "usage"},
        {{VKREGSVR_PATH, "-x", TESTCOMPONENT_PATH}, 2, "usage"},
        {{VKREGSVR_PATH, reg_.dir() + "/missing.so"}, 1, "library not found"},
        {{VKREGSVR_PATH, reg_.path()}, 1, "cannot load"},  // not a library
        {{VKREGSVR_PATH, "-u", VKREGSVR_PATH}, 1, "cannot load"},
    };
    for (const Case& c : cases) {
        ProcessResult r = RunProcess(c.args);
        // The last argument is streamed to tell the cases apart in a failure message.
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
        EXPECT_NE(r.errorText.find(c.text), std::string::npos) << r.errorText;
    }
    // A library without the entry points, and a registration that fails with a code.
    Dl_info info{};
    // dladdr names the file that defines CoInitialize, a library that has no DllRegisterServer
    // export.
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&CoInitialize), &info), 0);
    ProcessResult r = RunProcess({VKREGSVR_PATH, info.dli_fname});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errorText.find("export DllRegisterServer missing"), std::string::npos)
        << r.errorText;
    ::setenv("VKTM_REGISTRY", "/proc/vkrt-no-such-dir/classes.reg", 1);
    // No directory can be created under /proc, so writing the registry fails and the tool prints
    // the resulting code. The variable is restored at once, so later steps and TearDown use the
    // test's own registry.
    r = RunProcess({VKREGSVR_PATH, TESTCOMPONENT_PATH});
    ::setenv("VKTM_REGISTRY", reg_.path().c_str(), 1);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.errorText.find("0x80040151"), std::string::npos) << r.errorText;
}

TEST_F(Activation, CreatesByClassIdAndProgId) {
    ComPtr<IEcho> echo = ComPtr<IEcho>::Create(CLSID_Echo);
    _bstr_t out;
    // Call invokes the method and, on failure, throws _com_error. The non-ASCII text checks the
    // round trip through a BSTR.
    echo.Call(&IEcho::Echo, _bstr_t("回声 echo").get(), out.Receive());
    EXPECT_EQ(out.utf8(), "回声 echo");

    EXPECT_EQ(ClassIdFromProgId(kEchoProgId), CLSID_Echo);
    // The lowercase independent ProgID still resolves, so the lookup ignores case and follows
    // CurVer to the versioned entry.
    EXPECT_EQ(ClassIdFromProgId("vktest.echo"), CLSID_Echo);  // through CurVer
    EXPECT_FALSE(ClassIdFromProgId("VkTest.None"));
    // A key path under CLSID is not accepted as a ProgID.
    EXPECT_FALSE(ClassIdFromProgId("CLSID\\" + GuidToString(CLSID_Echo)));
    EXPECT_EQ(ProgIdFromClassId(CLSID_Echo), kEchoProgId);

    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"VkTest.Echo", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Echo);
    EXPECT_EQ(CLSIDFromProgID(u"VkTest.None", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{cad7c71d-3775-4626-90fa-d2f2f110bd84}", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_Echo);
    EXPECT_EQ(CLSIDFromString(u"{not a guid}", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_Echo, &progId), S_OK);
    EXPECT_EQ(std::u16string(progId), u"VkTest.Echo.1");
    CoTaskMemFree(progId);
    // GUID_NULL has no registration, so no ProgID is allocated.
    EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progId), REGDB_E_CLASSNOTREG);

    OLECHAR text[39];
    // The braced text is 38 characters, so it needs 39 units with the terminator. A 38-unit buffer
    // returns 0, and a 39-unit buffer returns 39, counting the terminator.
    EXPECT_EQ(StringFromGUID2(CLSID_Echo, text, 38), 0);
    EXPECT_EQ(StringFromGUID2(CLSID_Echo, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{CAD7C71D-3775-4626-90FA-D2F2F110BD84}");
}

TEST_F(Activation, ComponentErrorCarriesTheComponentsText) {
    ComPtr<IEcho> echo = ComPtr<IEcho>::Create(CLSID_Echo);
    try {
        // Fail installs error information, and Call carries its description and source into the
        // thrown _com_error.
        echo.Call(&IEcho::Fail);
        FAIL() << "no component error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_ECHO_FAILED);
        EXPECT_EQ(e.Description(), kEchoErrorText);
        EXPECT_EQ(e.Source(), kEchoProgId);
        EXPECT_STREQ(e.what(), kEchoErrorText);
    }
    IErrorInfo* left = nullptr;
    // Building the exception took the thread's error object, so the slot is left empty.
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // the error took the thread's object
}

// Walks the unload rules. A live object keeps the library loaded. Releasing it allows unloading. A
// server lock taken through the factory keeps the library even after the factory is released.
// Dropping the lock lets CoFreeUnusedLibraries unload it, and the next creation loads it again.
TEST_F(Activation, UnusedLibraryIsUnloadedAndLoadedAgain) {
    IEcho* echo = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Echo, nullptr, CLSCTX_INPROC_SERVER, IEcho::iid,
                               reinterpret_cast<void**>(&echo)),
              S_OK);
    EXPECT_EQ(CanUnloadNow(kComponent), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kComponent));

    echo->Release();
    EXPECT_EQ(CanUnloadNow(kComponent), S_OK);
    IClassFactory* factory = nullptr;
    // A factory is fetched again only to reach LockServer, because the earlier one was released.
    ASSERT_EQ(CoGetClassObject(CLSID_Echo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(1);
    factory->Release();
    // No objects remain, yet the single lock alone makes DllCanUnloadNow answer S_FALSE.
    EXPECT_EQ(CanUnloadNow(kComponent), S_FALSE);  // a server lock holds it
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kComponent));
    ASSERT_EQ(CoGetClassObject(CLSID_Echo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->LockServer(0);
    factory->Release();

    CoFreeUnusedLibraries();
    // Neither an object nor a lock remains, so this call unloads the library.
    EXPECT_FALSE(IsLoaded(kComponent));
    ComPtr<IEcho> again = ComPtr<IEcho>::Create(CLSID_Echo);
    EXPECT_TRUE(IsLoaded(kComponent));
}

TEST_F(Activation, PathWithApostropheIsQuotedForTheScript) {
    // The apostrophe would end a quoted value in the script, so the tool must escape the path for
    // the registry value to equal the copy exactly.
    std::string dir = reg_.dir() + "/it's a dir";
    std::filesystem::create_directories(dir);
    std::string copy = dir + "/libtestcomponent.so";
    // copy_file throws if the target exists, which cannot happen in each test's fresh directory.
    std::filesystem::copy_file(TESTCOMPONENT_PATH, copy);
    ProcessResult r = RunProcess({VKREGSVR_PATH, "-s", copy});
    ASSERT_EQ(r.exitCode, 0) << r.errorText;
    EXPECT_EQ(RegistryGetValue(kClassKey + "\\InprocServer32"), copy);
    {
        ComPtr<IEcho> echo = ComPtr<IEcho>::Create(CLSID_Echo);
        EXPECT_TRUE(IsLoaded(copy));
    }
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(copy));
}

TEST_F(Activation, FailuresAreResultCodes) {
    constexpr CLSID kMissing = MakeGuid("085D725C-BDEB-48B1-858C-2E7C415B7C52");
    Dl_info info{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&CoInitialize), &info), 0);
    struct Case {
        const char* server;  // InprocServer32, or null for no registration
        HRESULT expected;
    } cases[] = {
        {nullptr, REGDB_E_CLASSNOTREG},
        {"/nonexistent/libnothing.so", CO_E_DLLNOTFOUND},
        {info.dli_fname, CO_E_ERRORINDLL},  // a library without DllGetClassObject
    };
    for (const Case& c : cases) {
        // Each case starts with the class key deleted, so the null case tests no registration at
        // all. After the loop the last case's registration, the library without DllGetClassObject,
        // remains, so the Create below fails with CO_E_ERRORINDLL.
        RegistryDeleteTree("HKCR\\CLSID\\" + GuidToString(kMissing));
        if (c.server)
            RegistrySetValue("HKCR\\CLSID\\" + GuidToString(kMissing) + "\\InprocServer32", "",
                             c.server);
        IUnknown* p = nullptr;
        EXPECT_EQ(CoCreateInstance(kMissing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&p)),
                  c.expected);
        // Each failure leaves the out pointer null.
        EXPECT_EQ(p, nullptr);
    }
    try {
        ComPtr<IEcho>::Create(kMissing);
        FAIL() << "no component error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), CO_E_ERRORINDLL);
    }
}

// A new thread starts uninitialised. A second initialisation returns S_FALSE but still counts, so
// two CoUninitialize calls balance the two successful initialisations, and after them the thread
// is uninitialised again.
TEST_F(Activation, UninitialisedThreadCannotCreate) {
    std::thread([] {
        IUnknown* p = nullptr;
        EXPECT_EQ(CoCreateInstance(CLSID_Echo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&p)),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        ASSERT_EQ(CoCreateInstance(CLSID_Echo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&p)),
                  S_OK);
        p->Release();
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoGetClassObject(CLSID_Echo, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&p)),
                  CO_E_NOTINITIALIZED);
    }).join();
}
