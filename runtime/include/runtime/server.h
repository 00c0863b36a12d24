// Building blocks for component libraries: the module lock count, a reference-counted object
// base that can be aggregated, a class factory and a helper that installs error information.
//
// Every library keeps its own state: it defines its ComModule and its class factories as
// objects of its own (never inline variables of this header, which the dynamic linker could
// merge across libraries), and exports its entry points with VK_COMPONENT_EXPORT.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <new>
#include <string>
#include <string_view>

#include "runtime/bstr.h"
#include "runtime/classfactory.h"
#include "runtime/errorinfo.h"
#include "runtime/registrar.h"

#define VK_COMPONENT_EXPORT extern "C" __attribute__((visibility("default")))

// The module's lock count: one per live object and per class-factory lock or reference.
class ComModule {
  public:
    ComModule() = default;
    ComModule(const ComModule&) = delete;
    ComModule& operator=(const ComModule&) = delete;

    void Lock() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { count_.fetch_sub(1, std::memory_order_acq_rel); }
    LONG LockCount() const { return count_.load(std::memory_order_acquire); }
    HRESULT CanUnloadNow() const { return LockCount() == 0 ? S_OK : S_FALSE; }

    // Full path of the library that holds this module object.
    std::string Path() const {
        Dl_info info{};
        if (::dladdr(static_cast<const void*>(this), &info) == 0 || !info.dli_fname)
            return {};
        return info.dli_fname;
    }

    // Runs a registrar script with %MODULE% set to this library's path (apostrophes doubled
    // for the script's quoted strings).
    HRESULT UpdateRegistry(std::string_view script, bool registering) const {
        std::string path = Path();
        if (path.empty())
            return E_UNEXPECTED;
        std::string quoted;
        for (char c : path)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        return RegistrarRun(script, RegistrarVariables{{"MODULE", quoted}}, registering);
    }

  private:
    std::atomic<LONG> count_{0};
};

// Base of a component object. It keeps the reference count and answers IUnknown through its
// non-delegating inner unknown; the object's own IUnknown methods delegate to the outer
// object when aggregated, to the inner unknown otherwise. Each live object locks the module.
class ComObjectRoot {
  public:
    ComObjectRoot(ComModule& module, IUnknown* outer)
        : inner_(*this), module_(module), outer_(outer ? outer : &inner_) {
        module_.Lock();
    }
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;
    virtual ~ComObjectRoot() { module_.Unlock(); }

    // The identity an aggregating object holds and the one a factory hands out.
    IUnknown* InnerUnknown() { return &inner_; }

  protected:
    // The object's interfaces other than IUnknown; nullptr when not offered.
    virtual void* QueryOwnInterface(REFIID riid) = 0;

    IUnknown* Outer() const { return outer_; }

  private:
    class Inner final : public IUnknown {
      public:
        explicit Inner(ComObjectRoot& owner) : owner_(owner) {}
        HRESULT QueryInterface(REFIID riid, void** ppv) override {
            if (!ppv)
                return E_POINTER;
            void* p = riid == IID_IUnknown ? static_cast<IUnknown*>(this)
                                           : owner_.QueryOwnInterface(riid);
            *ppv = p;
            if (!p)
                return E_NOINTERFACE;
            static_cast<IUnknown*>(p)->AddRef();
            return S_OK;
        }
        ULONG AddRef() override { return ++refs_; }
        ULONG Release() override {
            ULONG n = --refs_;
            if (n == 0)
                delete &owner_;
            return n;
        }

      private:
        ComObjectRoot& owner_;
        std::atomic<ULONG> refs_{0};
    };

    Inner inner_;
    ComModule& module_;
    IUnknown* outer_;
};

// class Echo : public ComObject<IEcho, ISupportErrorInfo>: IUnknown for the listed interfaces.
// A class offering further interfaces (a base such as IDispatch) overrides QueryOwnInterface.
template <class... Interfaces>
class ComObject : public ComObjectRoot, public Interfaces... {
  public:
    using ComObjectRoot::ComObjectRoot;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return Outer()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return Outer()->AddRef(); }
    ULONG Release() override { return Outer()->Release(); }

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        void* p = nullptr;
        ((p = p                              ? p
              : riid == uuidof<Interfaces>() ? static_cast<Interfaces*>(this)
                                             : nullptr),
         ...);
        return p;
    }
};

// The class factory of T, which is constructed as T(ComModule&, IUnknown* outer). The library
// defines one per class as an object of its own; references to it lock the module.
template <class T>
class ClassFactory final : public IClassFactory {
  public:
    explicit ClassFactory(ComModule& module) : module_(module) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override {
        module_.Lock();
        return 2;
    }
    ULONG Release() override {
        module_.Unlock();
        return 1;
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        // An aggregated object is reached only through its inner unknown.
        if (outer && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        T* object = nullptr;
        try {
            object = new T(module_, outer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        IUnknown* inner = object->InnerUnknown();
        inner->AddRef();
        HRESULT hr = inner->QueryInterface(riid, ppv);
        inner->Release();  // destroys the object when the interface was not offered
        return hr;
    }
    HRESULT LockServer(int fLock) override {
        fLock ? module_.Lock() : module_.Unlock();
        return S_OK;
    }

  private:
    ComModule& module_;
};

// Installs error information on the calling thread and returns `hr`, for a method's
// `return ReportError(...)`.
inline HRESULT ReportError(HRESULT hr, std::string_view source, std::string_view description,
                           REFIID iid = GUID_NULL) {
    ICreateErrorInfo* create = nullptr;
    if (FAILED(CreateErrorInfo(&create)))
        return hr;
    IErrorInfo* info = nullptr;
    try {
        create->SetGUID(iid);
        create->SetSource(Utf16FromUtf8(source).c_str());
        create->SetDescription(Utf16FromUtf8(description).c_str());
        if (SUCCEEDED(create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info))))
            SetErrorInfo(0, info);
    } catch (const std::bad_alloc&) {
        // The code still reaches the caller, only without its text.
    }
    if (info)
        info->Release();
    create->Release();
    return hr;
}
