// Error objects and the per-thread error slot. The slot lives here, in the one runtime
// library, so a component library and its caller see the same slot.
#include "runtime/errorinfo.h"

#include <atomic>
#include <new>
#include <string>

#include "runtime/bstr.h"

namespace {

// One object is written through ICreateErrorInfo and read through IErrorInfo. A creator sets its
// fields, queries IErrorInfo and hands that to SetErrorInfo. Text is held as UTF-16.
class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
  public:
    // IUnknown answers with the IErrorInfo pointer, so repeated queries for it give the same
    // pointer.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IErrorInfo::iid)
            *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == ICreateErrorInfo::iid)
            *ppv = static_cast<ICreateErrorInfo*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // The atomic count starts at 1, which is the reference CreateErrorInfo hands out.
    ULONG AddRef() override { return ++refs_; }
    // Returns the decremented value read before any delete, never refs_ after the object is gone.
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    HRESULT GetGUID(GUID* pGUID) override {
        if (!pGUID)
            return E_INVALIDARG;
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Copy(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return Copy(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Copy(helpFile_, out); }
    HRESULT GetHelpContext(DWORD* pdwHelpContext) override {
        if (!pdwHelpContext)
            return E_INVALIDARG;
        *pdwHelpContext = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT SetSource(LPCOLESTR text) override { return Assign(source_, text); }
    HRESULT SetDescription(LPCOLESTR text) override { return Assign(description_, text); }
    HRESULT SetHelpFile(LPCOLESTR text) override { return Assign(helpFile_, text); }
    HRESULT SetHelpContext(DWORD dwHelpContext) override {
        helpContext_ = dwHelpContext;
        return S_OK;
    }

  private:
    // A private destructor means the object can only be destroyed through Release.
    ~ErrorObject() = default;

    // Each call returns a fresh BSTR that the caller must free. An empty field still gives a
    // non-null empty BSTR unless allocation fails.
    static HRESULT Copy(const std::u16string& text, BSTR* out) {
        if (!out)
            return E_INVALIDARG;
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    // A null text stores an empty string. bad_alloc becomes E_OUTOFMEMORY so no exception crosses
    // the interface.
    static HRESULT Assign(std::u16string& field, LPCOLESTR text) {
        try {
            field = text ? text : u"";
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The calling thread's error object; released when the thread ends.
struct ErrorSlot {
    // Holds one reference on the stored object.
    IErrorInfo* info = nullptr;
    ~ErrorSlot() {
        if (info)
            info->Release();
    }
};
thread_local ErrorSlot t_slot;

}  // namespace

// The new object carries its initial reference, which the caller owns.
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = new (std::nothrow) ErrorObject();
    return *pperrinfo ? S_OK : E_OUTOFMEMORY;
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0)
        return E_INVALIDARG;
    // AddRef comes before the old object is released, so storing the same object again never drops
    // its count to zero.
    if (perrinfo)
        perrinfo->AddRef();
    IErrorInfo* old = t_slot.info;
    t_slot.info = perrinfo;
    if (old)
        old->Release();
    return S_OK;
}

// Hands the slot's reference to the caller and empties the slot. A second call returns S_FALSE
// with null until something is stored again.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (dwReserved != 0 || !pperrinfo)
        return E_INVALIDARG;
    *pperrinfo = t_slot.info;
    t_slot.info = nullptr;
    return *pperrinfo ? S_OK : S_FALSE;
}
