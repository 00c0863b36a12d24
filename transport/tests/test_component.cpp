/*
 * Tests the built library through the ComponentTest fixture. They check the registry keys written
 * for both classes, what unregistration removes, creation by class identifier and ProgID, and
 * which interfaces each class answers. They also check default property values, DllCanUnloadNow
 * following live objects, identity under aggregation, and the version data the library exports.
 */
#include <dlfcn.h>

#include "component_fixture.h"

using Packaging = ComponentTest;

TEST_F(Packaging, RegistrationWritesTheKeysOfBothClasses) {
    EXPECT_EQ(RegistryGetValue("HKCR\\Trelkon.ComFrame\\CurVer"), "Trelkon.ComFrame.1");
    EXPECT_EQ(RegistryGetValue("HKCR\\Trelkon.Frame.1\\CLSID"),
              "{BAC6C392-FD5A-4AFF-9D21-1F0867687916}");
    const std::string frameKey = "HKCR\\CLSID\\{BAC6C392-FD5A-4AFF-9D21-1F0867687916}";
    EXPECT_EQ(RegistryGetValue(frameKey), "Frame Class");
    EXPECT_EQ(RegistryGetValue(frameKey + "\\InprocServer32", "ThreadingModel"), "Apartment");
    // canonical resolves symbolic links and relative parts, so the registered server path must be
    // the resolved absolute path of the library.
    EXPECT_EQ(RegistryGetValue(frameKey + "\\InprocServer32"),
              std::filesystem::canonical(TRELKON_PATH).string());
    EXPECT_EQ(RegistryGetValue(frameKey + "\\VersionIndependentProgID"), "Trelkon.Frame");
    EXPECT_TRUE(RegistryKeyExists(frameKey + "\\Programmable"));
    EXPECT_EQ(RegistryGetValue(frameKey + "\\TypeLib"), "{26CE22A5-3848-4125-86E8-2F1496E0E825}");
    EXPECT_EQ(RegistryGetValue("HKCR\\TypeLib\\{26CE22A5-3848-4125-86E8-2F1496E0E825}\\1.0"),
              "Trelkon 1.0 Type Library");
    EXPECT_EQ(RegistryGetValue("HKCR\\Interface\\{778283FE-465A-4A29-B1F9-04204846546E}"),
              "IComFrame");
}

TEST_F(Packaging, UnregistrationKeepsOnlyTheSharedClassKey) {
    // Plants an unrelated class key before unregistering. This lets the test see that
    // unregistration deletes only its own keys and leaves the shared CLSID parent and its other
    // children.
    RegistrySetValue("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}", "", "other");
    ASSERT_EQ(Tool("-u", TRELKON_PATH), 0);
    for (const char* key :
         {"HKCR\\Trelkon.ComFrame", "HKCR\\Trelkon.ComFrame.1", "HKCR\\Trelkon.Frame",
          "HKCR\\Trelkon.Frame.1", "HKCR\\CLSID\\{BA6F889A-0041-498C-9F64-1E7B003819DD}",
          "HKCR\\CLSID\\{BAC6C392-FD5A-4AFF-9D21-1F0867687916}",
          "HKCR\\TypeLib\\{26CE22A5-3848-4125-86E8-2F1496E0E825}"}) {
        EXPECT_FALSE(RegistryKeyExists(key)) << key;
    }
    EXPECT_TRUE(RegistryKeyExists("HKCR\\CLSID"));
    EXPECT_TRUE(RegistryKeyExists("HKCR\\CLSID\\{00000000-0000-0000-0000-000000000001}"));
    // Once the keys are gone, the test expects creation by class identifier to fail with
    // REGDB_E_CLASSNOTREG.
    ComPtr<IFrame> frame;
    EXPECT_EQ(CoCreateInstance(CLSID_Frame, nullptr, CLSCTX_INPROC_SERVER, IFrame::iid,
                               reinterpret_cast<void**>(frame.Receive())),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Packaging, BothClassesAreCreatedByIdentifierAndProgId) {
    auto comFrame = ComPtr<IComFrame>::Create(CLSID_ComFrame);
    // The version-independent ProgID resolves to the class, while the reverse lookup of ComFrame's
    // identifier yields the versioned ProgID.
    auto frame = ComPtr<IFrame>::Create(*ClassIdFromProgId("Trelkon.Frame"));
    EXPECT_EQ(ProgIdFromClassId(CLSID_ComFrame), "Trelkon.ComFrame.1");

    EXPECT_TRUE(comFrame.As<IDispatch>());
    EXPECT_TRUE(comFrame.As<ISupportErrorInfo>());
    // ComFrame answers IDispatch and ISupportErrorInfo but not IFrame; Frame answers IDispatch
    // only.
    EXPECT_FALSE(comFrame.As<IFrame>());
    EXPECT_TRUE(frame.As<IDispatch>());
    EXPECT_FALSE(frame.As<ISupportErrorInfo>());
    // COM identity: IUnknown reached through any interface of one object must be the same pointer.
    EXPECT_EQ(comFrame.As<IUnknown>().get(), comFrame.As<ISupportErrorInfo>().As<IUnknown>().get());
    auto support = comFrame.As<ISupportErrorInfo>();
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IComFrame::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IFrame::iid), S_FALSE);

    // GUID_NULL names no registered class, so creation fails before any class is consulted.
    ComPtr<IUnknown> unknown;
    EXPECT_EQ(CoCreateInstance(GUID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(unknown.Receive())),
              REGDB_E_CLASSNOTREG);
}

TEST_F(Packaging, NewComFrameHasItsDefaults) {
    auto link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
    LONG value = 0;
    link->get_lComPort(&value);
    EXPECT_EQ(value, 1);
    link->get_lBaud(&value);
    EXPECT_EQ(value, 19200);
    link->get_lReadTotalTimeoutMultiplier(&value);
    EXPECT_EQ(value, 15);
    link->get_lReadTotalTimeoutConstant(&value);
    EXPECT_EQ(value, 15);
    link->get_lReadIntervalTimeout(&value);
    EXPECT_EQ(value, 0);
    // Starts at VARIANT_TRUE so the check passes only if the getter actually writes false.
    // GetGv520State is compared with 0, which is VARIANT_FALSE.
    VARIANT_BOOL flag = VARIANT_TRUE;
    link->get_bWaitSendOver(&flag);
    EXPECT_EQ(flag, VARIANT_FALSE);
    link->GetGv520State(&flag);
    EXPECT_EQ(flag, 0);
}

TEST_F(Packaging, LibraryUnloadsOnlyWhenNothingIsAlive) {
    // RTLD_NOLOAD yields a handle only if the library is already loaded. If it is not, the handle
    // is requested again after Create has loaded it, and the final dlclose balances that
    // reference.
    void* library = dlopen(TRELKON_PATH, RTLD_NOW | RTLD_NOLOAD);
    auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
    if (!library)
        library = dlopen(TRELKON_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(dlsym(library, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    // While one Frame is alive the library must refuse to unload, and releasing it must allow
    // unloading.
    EXPECT_EQ(canUnload(), S_FALSE);
    frame.Release();
    EXPECT_EQ(canUnload(), S_OK);
    dlclose(library);
}

TEST_F(Packaging, AggregatedObjectIsReachedThroughItsInnerUnknown) {
    // A minimal controlling object with fixed reference counts. It answers IUnknown itself and
    // forwards every other request to the inner object.
    struct Outer final : IUnknown {
        IUnknown* inner = nullptr;
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (riid == IID_IUnknown) {
                *ppv = this;
                return S_OK;
            }
            return inner->QueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
    } outer;
    IFrame* direct = nullptr;
    // Under aggregation, anything other than IID_IUnknown must be refused with
    // CLASS_E_NOAGGREGATION.
    EXPECT_EQ(CoCreateInstance(CLSID_Frame, &outer, CLSCTX_INPROC_SERVER, IFrame::iid,
                               reinterpret_cast<void**>(&direct)),
              CLASS_E_NOAGGREGATION);
    // The inner IUnknown is stored in outer.inner so that Outer::QueryInterface can forward to it.
    ASSERT_EQ(CoCreateInstance(CLSID_Frame, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    IFrame* frame = nullptr;
    ASSERT_EQ(outer.QueryInterface(IFrame::iid, reinterpret_cast<void**>(&frame)), S_OK);
    IUnknown* identity = nullptr;
    frame->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    EXPECT_EQ(identity, &outer);  // the frame's own IUnknown delegates to the outer object
    outer.inner->Release();
}

TEST_F(Packaging, VersionAndTextsAreReadableFromTheLibrary) {
    // RTLD_NOW resolves all symbols at load time, and the dlclose at the end balances this handle.
    void* library = dlopen(TRELKON_PATH, RTLD_NOW);
    ASSERT_NE(library, nullptr);
    using VersionFn = HRESULT (*)(WORD*, WORD*, WORD*, WORD*);
    using VersionStringFn = const char* (*)(const char*);
    auto version = reinterpret_cast<VersionFn>(dlsym(library, "DllGetVersion"));
    auto text = reinterpret_cast<VersionStringFn>(dlsym(library, "DllVersionString"));
    ASSERT_TRUE(version && text);
    WORD v[4] = {};
    version(&v[0], &v[1], &v[2], &v[3]);
    // The numeric version and the FileVersion text must agree. A key the library has no text for,
    // such as Comments, yields nullptr.
    EXPECT_EQ(std::vector<WORD>(v, v + 4), (std::vector<WORD>{1, 0, 0, 1}));
    EXPECT_STREQ(text("FileVersion"), "1, 0, 0, 1");
    EXPECT_STREQ(text("ProductName"), "Trelkon Module");
    EXPECT_STREQ(text("OriginalFilename"), "Trelkon.DLL");
    EXPECT_EQ(text("Comments"), nullptr);
    dlclose(library);
}
