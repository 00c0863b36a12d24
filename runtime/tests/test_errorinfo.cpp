/*
 * Tests the per-thread error-information slot behind SetErrorInfo and GetErrorInfo, and the
 * _com_error exception that can take the slot's object. TracedError counts its destructions, so a
 * test can see exactly when the slot releases an object. Source answers ISupportErrorInfo for one
 * identifier, and PlainSource offers no ISupportErrorInfo at all. Together they decide whether
 * _com_issue_errorex takes the slot. All objects share g_module, whose lock count must be back at
 * zero once every object is gone.
 */
#include <gtest/gtest.h>

#include <thread>

#include "runtime/comerror.h"
#include "runtime/server.h"

namespace {

ComModule g_module;

// Counts its destruction, to see when the slot lets an error object go.
class TracedError final : public ComObject<IErrorInfo> {
  public:
    TracedError(ComModule& module, IUnknown* outer, int* destroyed)
        : ComObject(module, outer), destroyed_(destroyed) {}
    // Increments the caller's counter, which must outlive the object.
    ~TracedError() override { ++*destroyed_; }
    HRESULT GetGUID(GUID*) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR*) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD*) override { return E_NOTIMPL; }

  private:
    int* destroyed_;
};

IErrorInfo* NewTracedError(int* destroyed) {
    IErrorInfo* info = nullptr;
    // The object is created without an outer unknown, and QueryInterface returns the reference the
    // caller then owns. Releasing it together with the slot's reference destroys the object, as
    // the next test counts.
    IUnknown* inner = (new TracedError(g_module, nullptr, destroyed))->InnerUnknown();
    inner->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info));
    return info;
}

// A source object that supports error information for IErrorInfo's identifier only, or
// does not offer ISupportErrorInfo at all.
class Source final : public ComObject<ISupportErrorInfo> {
  public:
    using ComObject::ComObject;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // Source answers S_OK only for IErrorInfo's identifier and S_FALSE for any other.
        return riid == IErrorInfo::iid ? S_OK : S_FALSE;
    }
};
class PlainSource final : public ComObject<IClassFactory> {
  public:
    using ComObject::ComObject;
    HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT LockServer(int) override { return E_NOTIMPL; }
};

std::string Description(IErrorInfo* info) {
    // The BSTR is freed here, so only UTF-8 text reaches the caller.
    BSTR b = nullptr;
    info->GetDescription(&b);
    std::string text = Utf8FromBstr(b);
    SysFreeString(b);
    return text;
}

}  // namespace

TEST(ErrorInfo, SlotHandsOverTheObjectOnce) {
    constexpr GUID kIid = MakeGuid("7D9C2179-14DD-436B-A020-73F25C73F66E");
    ICreateErrorInfo* create = nullptr;
    ASSERT_EQ(CreateErrorInfo(&create), S_OK);
    create->SetGUID(kIid);
    create->SetSource(u"VkTest.Echo.1");
    create->SetDescription(Utf16FromUtf8("测试错误。").c_str());
    create->SetHelpContext(7);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)), S_OK);
    create->Release();
    // The slot takes its own reference, so releasing info afterwards leaves the slot as the owner.
    ASSERT_EQ(SetErrorInfo(0, info), S_OK);
    info->Release();

    IErrorInfo* got = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &got), S_OK);
    // The same object is handed back, and fetching it empties the slot, as the S_FALSE and null
    // result below show.
    ASSERT_EQ(got, info);
    GUID guid{};
    DWORD context = 0;
    BSTR source = nullptr, helpFile = nullptr;
    got->GetGUID(&guid);
    got->GetSource(&source);
    got->GetHelpFile(&helpFile);
    got->GetHelpContext(&context);
    EXPECT_EQ(guid, kIid);
    EXPECT_EQ(Utf8FromBstr(source), "VkTest.Echo.1");
    EXPECT_EQ(Description(got), "测试错误。");
    // A help file that was never set reads back as a zero-length BSTR.
    EXPECT_EQ(SysStringLen(helpFile), 0u);
    EXPECT_EQ(context, 7u);
    SysFreeString(source);
    SysFreeString(helpFile);
    got->Release();

    EXPECT_EQ(GetErrorInfo(0, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);
    // The reserved first argument must be 0, and a null out pointer is refused.
    EXPECT_EQ(SetErrorInfo(1, nullptr), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_INVALIDARG);
}

TEST(ErrorInfo, SlotIsPerThreadAndReleasesItsObject) {
    int destroyed = 0;
    IErrorInfo* first = NewTracedError(&destroyed);
    SetErrorInfo(0, first);
    first->Release();
    std::thread([] {
        IErrorInfo* other = nullptr;
        // The object was set on the test thread, so this thread's own slot is empty.
        EXPECT_EQ(GetErrorInfo(0, &other), S_FALSE);
    }).join();
    SetErrorInfo(0, nullptr);  // replacing lets the old object go
    // After the earlier Release, the slot held the only reference, so clearing it destroys the
    // object.
    EXPECT_EQ(destroyed, 1);

    std::thread([&] {
        IErrorInfo* info = NewTracedError(&destroyed);
        SetErrorInfo(0, info);
        info->Release();
    }).join();  // the slot of an ended thread lets its object go
    EXPECT_EQ(destroyed, 2);
    // Both traced objects are gone, so the module holds no locks.
    EXPECT_EQ(g_module.LockCount(), 0);
}

TEST(ComError, IssueTakesTheSlotOnlyWhenTheSourceSupportsIt) {
    Source* supporting = new Source(g_module, nullptr);
    PlainSource* plain = new PlainSource(g_module, nullptr);
    // The extra references keep both sources alive through the loop and are dropped at the end.
    supporting->InnerUnknown()->AddRef();
    plain->InnerUnknown()->AddRef();
    struct Case {
        IUnknown* source;
        IID iid;
        bool taken;
    } cases[] = {
        {nullptr, IID_IUnknown, true},
        {supporting, IErrorInfo::iid, true},
        {supporting, IID_IUnknown, false},
        {plain, IErrorInfo::iid, false},
    };
    for (const Case& c : cases) {
        // Each case starts with an empty slot, which ReportError then fills with E_FAIL's text and
        // source "Src".
        SetErrorInfo(0, nullptr);
        ReportError(E_FAIL, "Src", "失败");
        try {
            _com_issue_errorex(static_cast<HRESULT>(0x80040258), c.source, c.iid);
        } catch (const _com_error& e) {
            EXPECT_EQ(e.Error(), static_cast<HRESULT>(0x80040258));
            EXPECT_EQ(e.Description(), c.taken ? "失败" : "");
            EXPECT_EQ(e.Source(), c.taken ? "Src" : "");
            IErrorInfo* left = nullptr;
            // When the exception did not take the object, it stays in the slot and is released
            // here, so it does not carry into the next case.
            EXPECT_EQ(GetErrorInfo(0, &left), c.taken ? S_FALSE : S_OK);
            if (left)
                left->Release();
            // ErrorInfo returns a reference that the caller releases.
            IErrorInfo* carried = e.ErrorInfo();
            EXPECT_EQ(carried != nullptr, c.taken);
            if (carried)
                carried->Release();
        }
    }
    supporting->InnerUnknown()->Release();
    plain->InnerUnknown()->Release();
    EXPECT_EQ(g_module.LockCount(), 0);
}

TEST(ComError, CopiesKeepTheInformationAndMessagesNameTheCode) {
    ReportError(E_FAIL, "Src", "描述");
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    _com_error original(E_FAIL, info);
    // A copy and an assignment both carry the same error object, so all three report its
    // description.
    _com_error copy(original);
    _com_error assigned(E_NOTIMPL);
    assigned = copy;
    for (const _com_error* e : {&original, &copy, &assigned}) {
        EXPECT_EQ(e->Error(), E_FAIL);
        EXPECT_EQ(e->ErrorMessage(), "描述");
        EXPECT_STREQ(e->what(), "描述");
        IErrorInfo* carried = e->ErrorInfo();
        ASSERT_EQ(carried, info);
        EXPECT_EQ(Description(carried), "描述");
        carried->Release();
    }
    // Without error information, the message names the code in hex.
    EXPECT_NE(_com_error(static_cast<HRESULT>(0x80040258)).ErrorMessage().find("0x80040258"),
              std::string::npos);
    EXPECT_NE(_com_error(REGDB_E_CLASSNOTREG).ErrorMessage().find("0x80040154"), std::string::npos);
    EXPECT_THROW(_com_issue_error(E_POINTER), _com_error);
}
