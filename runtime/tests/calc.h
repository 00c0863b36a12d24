// A small dual interface, its type library and its object, served through DispatchImpl, for
// the type information tests.
#pragma once

#include "runtime/dispatchimpl.h"
#include "runtime/server.h"
#include "runtime/typemember.h"

inline constexpr GUID LIBID_CalcLib = MakeGuid("5B0E3C64-1F0C-4D59-9C39-2E9A4D6E7A10");
inline constexpr CLSID CLSID_Calc = MakeGuid("0E7B5D3A-92C4-4B1F-A6D8-3C5E7F9A1B2D");
inline constexpr HRESULT E_CALC_REFUSED = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x258);
// Source and description handed to ReportError by Refuse.
inline constexpr char kCalcSource[] = "VkTest.Calc";
inline constexpr char kCalcRefusal[] = "计算失败。";

// The iid is the interface identifier used by the type library description and the coclass entry.
struct ICalc : IDispatch {
    static constexpr IID iid = MakeGuid("A3C1E4B2-7F5D-4E0A-8B6C-1D2E3F405162");
    virtual HRESULT get_Count(LONG* pVal) = 0;
    virtual HRESULT put_Count(LONG newVal) = 0;
    virtual HRESULT get_Label(BSTR* pVal) = 0;
    virtual HRESULT put_Label(BSTR newVal) = 0;
    virtual HRESULT get_Total(CY* pVal) = 0;
    virtual HRESULT Subtract(LONG a, LONG b, LONG* pResult) = 0;
    virtual HRESULT Divide(INT a, INT b, INT* pQuotient, INT* pRemainder) = 0;
    // Reads the vt the caller placed in pvData and fills a value of that type.
    virtual HRESULT Peek(VARIANT* pvData) = 0;
    // Fails with E_INVALIDARG, without error information, for a negative amount.
    virtual HRESULT Deposit(CY amount, DATE when, VARIANT_BOOL* pbOk) = 0;
    virtual HRESULT Adopt(ICalc* pOther, UINT* pCount) = 0;
    // Fails with E_CALC_REFUSED and error information.
    virtual HRESULT Refuse() = 0;
    virtual HRESULT Store(VARIANT value) = 0;
    virtual HRESULT get_Stored(VARIANT* pVal) = 0;
    virtual HRESULT Self(ICalc** ppSelf) = 0;
};

inline const TypeLibDescription& CalcLib() {
    // Built once on the first call. Each property's get and put share one dispatch id; the enum
    // and the coclass entry complete the library.
    static const TypeLibDescription lib{
        LIBID_CalcLib,
        "CALCLib",
        "Calc 1.0 Type Library",
        1,
        0,
        {{"tagCALC_MODE",
          "calculation modes",
          {{"CALC_PLAIN", 0, "plain mode"}, {"CALC_ROUNDED", 1, "rounded mode"}}}},
        {{ICalc::iid,
          "ICalc",
          "ICalc Interface",
          {
              Member<&ICalc::get_Count>(1, "Count", INVOKE_PROPERTYGET, "property count", {"pVal"}),
              Member<&ICalc::put_Count>(1, "Count", INVOKE_PROPERTYPUT, "property count",
                                        {"newVal"}),
              Member<&ICalc::get_Label>(2, "Label", INVOKE_PROPERTYGET, "property label", {"pVal"}),
              Member<&ICalc::put_Label>(2, "Label", INVOKE_PROPERTYPUT, "property label",
                                        {"newVal"}),
              Member<&ICalc::get_Total>(3, "Total", INVOKE_PROPERTYGET, "Money taken", {"pVal"}),
              Member<&ICalc::Subtract>(4, "Subtract", INVOKE_FUNC, "a minus b",
                                       {"a", "b", Retval("pResult")}),
              Member<&ICalc::Divide>(
                  5, "Divide", INVOKE_FUNC, "Quotient and remainder",
                  {{"a", VT_INT}, {"b", VT_INT}, {"pQuotient", VT_INT}, {"pRemainder", VT_INT}}),
              Member<&ICalc::Peek>(6, "Peek", INVOKE_FUNC, "Pick up data", {"pvData"}),
              Member<&ICalc::Deposit>(7, "Deposit", INVOKE_FUNC, "Take money",
                                      {"amount", {"when", VT_DATE}, Retval("pbOk")}),
              Member<&ICalc::Adopt>(8, "Adopt", INVOKE_FUNC, "Count of another",
                                    {"pOther", Retval("pCount")}),
              Member<&ICalc::Refuse>(9, "Refuse", INVOKE_FUNC, "Always fails"),
              Member<&ICalc::Store>(10, "Store", INVOKE_FUNC, "Keep a value", {"value"}),
              Member<&ICalc::get_Stored>(11, "Stored", INVOKE_PROPERTYGET, "The kept value",
                                         {"pVal"}),
              Member<&ICalc::Self>(12, "Self", INVOKE_FUNC, "This object", {Retval("ppSelf")}),
          }}},
        {{CLSID_Calc, "Calc", "Calc Class", ICalc::iid}}};
    return lib;
}

inline ComModule& CalcModule() {
    // The single module that every factory in NewCalc is created with.
    static ComModule module;
    return module;
}

// Owns label_ and stored_, which the destructor frees.
class Calc final : public ComObject<DispatchImpl<ICalc, &CalcLib>> {
  public:
    using ComObject::ComObject;
    ~Calc() override {
        SysFreeString(label_);
        VariantClear(&stored_);
    }

    HRESULT get_Count(LONG* pVal) override {
        *pVal = count_;
        return S_OK;
    }
    HRESULT put_Count(LONG newVal) override {
        count_ = newVal;
        return S_OK;
    }
    HRESULT get_Label(BSTR* pVal) override {
        *pVal = SysAllocStringLen(label_, SysStringLen(label_));
        return S_OK;
    }
    HRESULT put_Label(BSTR newVal) override {
        SysFreeString(label_);
        // The caller keeps its own string; only a copy is stored.
        label_ = SysAllocStringLen(newVal, SysStringLen(newVal));
        return S_OK;
    }
    HRESULT get_Total(CY* pVal) override {
        *pVal = total_;
        return S_OK;
    }
    HRESULT Subtract(LONG a, LONG b, LONG* pResult) override {
        *pResult = a - b;
        return S_OK;
    }
    HRESULT Divide(INT a, INT b, INT* pQuotient, INT* pRemainder) override {
        if (b == 0)
            return E_INVALIDARG;
        *pQuotient = a / b;
        *pRemainder = a % b;
        return S_OK;
    }
    HRESULT Peek(VARIANT* pvData) override {
        // Only the caller's vt chooses the value; for any other vt, lVal is set to 0 and vt is
        // left as it was.
        if (pvData->vt == VT_UI2)
            pvData->uiVal = 0x1234;
        else if (pvData->vt == VT_I4)
            pvData->lVal = 70000;
        else
            pvData->lVal = 0;
        return S_OK;
    }
    HRESULT Deposit(CY amount, DATE when, VARIANT_BOOL* pbOk) override {
        // A negative amount is refused before any state changes; zero is accepted.
        if (amount.int64 < 0)
            return E_INVALIDARG;
        // Both are currency, so the raw ten-thousandths add directly.
        total_.int64 += amount.int64;
        lastDeposit_ = when;
        *pbOk = VARIANT_TRUE;
        return S_OK;
    }
    HRESULT Adopt(ICalc* pOther, UINT* pCount) override {
        if (!pOther)
            return E_POINTER;
        LONG n = 0;
        // The result of get_Count is not used; n remains 0 if the call leaves it unset.
        pOther->get_Count(&n);
        *pCount = static_cast<UINT>(n);
        return S_OK;
    }
    HRESULT Refuse() override {
        // Returns what ReportError returns, with the error information described by the source,
        // text and interface.
        return ReportError(E_CALC_REFUSED, kCalcSource, kCalcRefusal, ICalc::iid);
    }
    // The argument stays the caller's; VariantCopy deep-copies it into stored_, releasing the old
    // value, and leaves stored_ as it was if copying fails.
    HRESULT Store(VARIANT value) override { return VariantCopy(&stored_, &value); }
    HRESULT get_Stored(VARIANT* pVal) override {
        // Initialised first because VariantCopy clears dest, and the caller's out variant may hold
        // anything.
        VariantInit(pVal);
        return VariantCopy(pVal, &stored_);
    }
    HRESULT Self(ICalc** ppSelf) override {
        // The reference taken here belongs to the caller.
        AddRef();
        *ppSelf = this;
        return S_OK;
    }

    // Reachable only from C++, not through ICalc.
    DATE lastDeposit() const { return lastDeposit_; }

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        if (riid == IID_IDispatch)
            return static_cast<IDispatch*>(this);
        return ComObject::QueryOwnInterface(riid);
    }

  private:
    LONG count_ = 0;
    BSTR label_ = nullptr;
    // Currency in ten-thousandths, starting at zero.
    CY total_{0};
    DATE lastDeposit_ = 0;
    // Zero-initialised means VT_EMPTY, so the destructor's VariantClear holds even if Store was
    // never called.
    VARIANT stored_{};
};

inline ComPtr<ICalc> NewCalc() {
    ClassFactory<Calc> factory(CalcModule());
    ComPtr<ICalc> calc;
    // Asks a stack factory for ICalc with no outer object; the HRESULT is not examined, and the
    // pointer is returned as CreateInstance left it.
    factory.CreateInstance(nullptr, ICalc::iid, reinterpret_cast<void**>(calc.Receive()));
    return calc;
}
