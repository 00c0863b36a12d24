// Smart pointers and owning wrappers for interface references, BSTRs and VARIANTs.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "runtime/activation.h"
#include "runtime/comerror.h"
#include "runtime/variant.h"

// Holds one reference of an interface. Call() runs a member and raises _com_error on a failure
// code (S_OK and S_FALSE pass and are returned).
template <class I>
class ComPtr {
  public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference, so the caller keeps its own. A pointer that already carries a
    // reference for this holder, such as a fresh out-parameter, should go through Attach or
    // Receive instead, or one reference is never released.
    explicit ComPtr(I* p) : p_(p) {
        if (p_)
            p_->AddRef();
    }
    // Delegates to the raw-pointer constructor, so the copy adds exactly one reference.
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // The parameter is built by copy or move and takes the old pointer away with it when it is
    // destroyed. Self-assignment adds one reference and then drops one, leaving the count
    // unchanged.
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~ComPtr() { Release(); }

    // Creates an instance by class identifier; raises _com_error on failure.
    static ComPtr Create(REFCLSID clsid, IUnknown* outer = nullptr) {
        ComPtr r;
        // Writes straight into r.p_, which is still null, so no reference is lost. On success the
        // new object's reference belongs to r.
        HRESULT hr = CoCreateInstance(clsid, outer, CLSCTX_INPROC_SERVER, uuidof<I>(),
                                      reinterpret_cast<void**>(&r.p_));
        // A null source makes _com_issue_errorex take along the thread's error object, if there is
        // one.
        if (FAILED(hr))
            _com_issue_errorex(hr, nullptr, uuidof<I>());
        return r;
    }
    // QueryInterface; an empty pointer when the object does not offer J.
    template <class J>
    ComPtr<J> As() const {
        ComPtr<J> r;
        if (p_)
            p_->QueryInterface(uuidof<J>(), reinterpret_cast<void**>(r.Receive()));
        return r;
    }
    // member is a pointer to a member function of I, as in p.Call(&IFoo::Bar, x). S_FALSE is not
    // FAILED, so it reaches the caller.
    template <class M, class... Args>
    HRESULT Call(M member, Args&&... args) const {
        if (!p_)
            _com_issue_error(E_POINTER);
        HRESULT hr = (p_->*member)(std::forward<Args>(args)...);
        // Passing p_ lets the error object be taken only when this object supports error
        // information for I.
        if (FAILED(hr))
            _com_issue_errorex(hr, p_, uuidof<I>());
        return hr;
    }

    void Release() {
        if (p_)
            std::exchange(p_, nullptr)->Release();
    }
    // Adopts p without AddRef; it pairs with Detach, which hands the reference back without
    // Release.
    void Attach(I* p) {
        Release();
        p_ = p;
    }
    I* Detach() { return std::exchange(p_, nullptr); }
    I** Receive() {  // for out parameters; drops the current reference
        Release();
        return &p_;
    }
    I* get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

  private:
    I* p_ = nullptr;
};

// Owns one BSTR.
class _bstr_t {
  public:
    _bstr_t() = default;
    _bstr_t(std::string_view utf8) : b_(BstrFromUtf8(utf8)) {}
    // A null pointer gives an empty string rather than a null BSTR.
    _bstr_t(const char* utf8) : b_(BstrFromUtf8(utf8 ? utf8 : "")) {}
    _bstr_t(const OLECHAR* text) : b_(SysAllocString(text)) {}
    // With copy false the holder adopts b and will free it. With copy true it duplicates b by its
    // length, so embedded zero characters are kept.
    _bstr_t(BSTR b, bool copy) : b_(copy ? SysAllocStringLen(b, SysStringLen(b)) : b) {}
    _bstr_t(const _bstr_t& o) : b_(SysAllocStringLen(o.b_, SysStringLen(o.b_))) {}
    _bstr_t(_bstr_t&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    _bstr_t& operator=(_bstr_t o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    ~_bstr_t() { SysFreeString(b_); }

    BSTR get() const { return b_; }
    BSTR* Receive() {
        SysFreeString(std::exchange(b_, nullptr));
        return &b_;
    }
    BSTR Detach() { return std::exchange(b_, nullptr); }
    UINT length() const { return SysStringLen(b_); }
    std::string utf8() const { return Utf8FromBstr(b_); }
    // A null BSTR reads as empty, so operator== treats a null and an empty string as equal.
    std::u16string_view view() const { return b_ ? std::u16string_view(b_, length()) : u""; }
    bool operator==(const _bstr_t& o) const { return view() == o.view(); }

  private:
    BSTR b_ = nullptr;
};

// Owns one VARIANT.
class _variant_t : public VARIANT {
  public:
    // VariantInit sets VT_EMPTY before anything else, so VariantCopy and VariantClear never see
    // uninitialized bytes.
    _variant_t() { VariantInit(this); }
    _variant_t(const VARIANT& v) {
        VariantInit(this);
        VariantCopy(this, &v);
    }
    // The user-declared copy operations suppress implicit moves, so moving a _variant_t copies it.
    _variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}
    _variant_t& operator=(const _variant_t& v) {
        if (this != &v)
            VariantCopy(this, &v);
        return *this;
    }
    ~_variant_t() { VariantClear(this); }

    template <class T>
    static _variant_t Of(VARTYPE type, T value) {
        _variant_t v;
        v.vt = type;
        // Clears all 64 bits of the union first, so a narrower member leaves no stale bytes behind
        // it.
        v.llVal = 0;
        switch (type) {
            case VT_I1:
                v.cVal = static_cast<CHAR>(value);
                break;
            case VT_UI1:
                v.bVal = static_cast<BYTE>(value);
                break;
            case VT_I2:
                v.iVal = static_cast<SHORT>(value);
                break;
            case VT_UI2:
                v.uiVal = static_cast<USHORT>(value);
                break;
            case VT_I4:
                v.lVal = static_cast<LONG>(value);
                break;
            case VT_UI4:
                v.ulVal = static_cast<ULONG>(value);
                break;
            case VT_INT:
                v.intVal = static_cast<INT>(value);
                break;
            case VT_UINT:
                v.uintVal = static_cast<UINT>(value);
                break;
            case VT_R4:
                v.fltVal = static_cast<float>(value);
                break;
            case VT_R8:
                v.dblVal = static_cast<double>(value);
                break;
            case VT_DATE:
                v.date = static_cast<double>(value);
                break;
            case VT_BOOL:
                // Any nonzero value becomes VARIANT_TRUE.
                v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            case VT_CY:
                // The value goes into the raw 64-bit field unchanged.
                v.cyVal.int64 = static_cast<int64_t>(value);
                break;
            // Types not listed, VT_BSTR among them, give VT_EMPTY; strings go through Text.
            default:
                v.vt = VT_EMPTY;
                break;
        }
        return v;
    }
    static _variant_t Text(std::string_view utf8) {
        _variant_t v;
        v.vt = VT_BSTR;
        v.bstrVal = BstrFromUtf8(utf8);
        return v;
    }
    // The cleared value lets an out-parameter write into it without leaking the old contents.
    VARIANT* Receive() {  // for out parameters; drops the current value
        VariantClear(this);
        return this;
    }
};
