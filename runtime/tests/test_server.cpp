/*
 * Checks the in-process server pieces. ComModule counts live objects and locks and answers
 * CanUnloadNow, and ClassFactory<T> creates T objects on a module. ComObject<I> supplies reference
 * counting, QueryInterface, aggregation under an outer unknown, and ReportError. The objects under
 * check are the local classes: LocalEcho implements IEcho, Unconstructible throws from its
 * constructor, and Outer is a minimal controlling unknown held on the stack. Most cases end by
 * checking that LockCount is back to zero, so no object or lock is left behind.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "component/echo.h"
#include "runtime/server.h"

namespace {

class LocalEcho final : public ComObject<IEcho> {
  public:
    using ComObject::ComObject;
    HRESULT Echo(BSTR text, BSTR* result) override {
        *result = SysAllocStringLen(text, SysStringLen(text));
        return S_OK;
    }
    // ReportError installs the error texts for the thread and returns the code, so Fail returns
    // E_ECHO_FAILED.
    HRESULT Fail() override { return ReportError(E_ECHO_FAILED, "Local", "本地"); }
};

class Unconstructible final : public ComObject<IEcho> {
  public:
    // The ComObject base is fully built before the throw, so its destructor runs as the exception
    // leaves; the factory must turn the exception into a result code.
    Unconstructible(ComModule& module, IUnknown* outer) : ComObject(module, outer) {
        throw std::bad_alloc();
    }
    HRESULT Echo(BSTR, BSTR*) override { return E_NOTIMPL; }
    HRESULT Fail() override { return E_NOTIMPL; }
};

// A controlling unknown that aggregates an inner object and forwards IEcho to it.
class Outer final : public IUnknown {
  public:
    // Identity stays with the outer object, while IEcho is obtained from the inner object's own
    // unknown, which returns an interface whose counting goes to the outer object.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (riid == IEcho::iid && inner)
            return inner->QueryInterface(riid, ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }  // lives on the stack

    // Starts at 1 for the reference the stack object holds itself, so the checks can compare exact
    // counts.
    std::atomic<ULONG> refs{1};
    // The inner object's own unknown, filled in by CreateInstance and released at the end of the
    // case.
    IUnknown* inner = nullptr;
};

}  // namespace

TEST(ServerModule, ObjectsAndLocksKeepTheModuleBusy) {
    ComModule module;
    ClassFactory<LocalEcho> factory(module);
    IEcho* echo = nullptr;
    ASSERT_EQ(factory.CreateInstance(nullptr, IEcho::iid, reinterpret_cast<void**>(&echo)), S_OK);
    // A live object keeps the module from unloading.
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);

    IUnknown* identity = nullptr;
    ASSERT_EQ(echo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // none points at itself, so the check below shows that a failed QueryInterface clears the
    // output.
    void* none = &none;
    EXPECT_EQ(echo->QueryInterface(IClassFactory::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    identity->Release();
    echo->Release();
    EXPECT_EQ(module.LockCount(), 0);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);

    // An interface the class lacks: the new object is destroyed at once.
    EXPECT_EQ(factory.CreateInstance(nullptr, IClassFactory::iid, &none), E_NOINTERFACE);
    EXPECT_EQ(module.LockCount(), 0);

    factory.LockServer(1);
    IClassFactory* held = nullptr;
    factory.QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&held));
    // The explicit server lock and the factory reference from QueryInterface both count, giving 2.
    EXPECT_EQ(module.LockCount(), 2);
    held->Release();
    factory.LockServer(0);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST(ServerModule, AggregatedObjectDelegatesToItsOuter) {
    ComModule module;
    ClassFactory<LocalEcho> factory(module);
    Outer outer;
    void* p = &p;
    // An aggregated object may only be asked for IUnknown at creation; any other interface is
    // refused and the output cleared.
    EXPECT_EQ(factory.CreateInstance(&outer, IEcho::iid, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(module.LockCount(), 0);

    // The IUnknown returned for an aggregate is the inner object's own unknown, stored in
    // outer.inner.
    ASSERT_EQ(factory.CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
              S_OK);
    EXPECT_EQ(outer.refs, 1u);  // the inner unknown does not count on the outer
    IEcho* echo = nullptr;
    ASSERT_EQ(outer.QueryInterface(IEcho::iid, reinterpret_cast<void**>(&echo)), S_OK);
    EXPECT_EQ(outer.refs, 2u);  // interfaces of the inner object count on the outer
    IUnknown* identity = nullptr;
    ASSERT_EQ(echo->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // Asking the inner object's interface for IUnknown gives the outer object, which is the
    // identity of the aggregate.
    EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
    identity->Release();
    echo->Release();
    EXPECT_EQ(outer.refs, 1u);

    // Releasing the inner unknown destroys the aggregated object and ends its hold on the module.
    outer.inner->Release();
    EXPECT_EQ(module.LockCount(), 0);
}

TEST(ServerModule, OutOfMemoryIsAResultCode) {
    ComModule module;
    ClassFactory<Unconstructible> factory(module);
    void* p = &p;
    // The bad_alloc thrown by the constructor does not escape CreateInstance: it becomes
    // E_OUTOFMEMORY, the output is cleared, and the module count is back to zero.
    EXPECT_EQ(factory.CreateInstance(nullptr, IEcho::iid, &p), E_OUTOFMEMORY);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(module.LockCount(), 0);
}

TEST(ServerModule, ReportErrorInstallsTheTextsAndReturnsTheCode) {
    ComModule module;
    // Made with new and reached through InnerUnknown rather than through a factory; after the
    // single Release below, the module count is expected to be back at zero.
    LocalEcho* local = new LocalEcho(module, nullptr);
    IEcho* echo = nullptr;
    local->InnerUnknown()->QueryInterface(IEcho::iid, reinterpret_cast<void**>(&echo));
    EXPECT_EQ(echo->Fail(), E_ECHO_FAILED);
    echo->Release();
    IErrorInfo* info = nullptr;
    // GetErrorInfo with the reserved argument 0 takes the error object that ReportError left for
    // this thread, and clears it.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr, description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_EQ(Utf8FromBstr(source), "Local");
    EXPECT_EQ(Utf8FromBstr(description), "本地");
    SysFreeString(source);
    SysFreeString(description);
    info->Release();
    EXPECT_EQ(module.LockCount(), 0);
}
