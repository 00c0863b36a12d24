// A component object with one dual interface I: IDispatch is answered from the type info of I.
#pragma once

#include "runtime/comptr.h"
#include "runtime/server.h"
#include "runtime/typeinfo.h"
#include "type_library.h"

namespace cardsys {

template <class I>
class DualObject : public ComObject<I> {
  public:
    using ComObject<I>::ComObject;

    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo)
            return E_POINTER;
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        HRESULT hr = LoadTypeInfo();
        if (FAILED(hr))
            return hr;
        *ppTInfo = typeInfo_.get();
        (*ppTInfo)->AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                          DISPID* rgDispId) override {
        HRESULT hr = LoadTypeInfo();
        return FAILED(hr) ? hr : typeInfo_->GetIDsOfNames(rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        if (riid != GUID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        HRESULT hr = LoadTypeInfo();
        if (FAILED(hr))
            return hr;
        return typeInfo_->Invoke(static_cast<I*>(this), dispIdMember, wFlags, pDispParams,
                                 pVarResult, pExcepInfo, puArgErr);
    }

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        if (riid == IID_IDispatch)
            return static_cast<I*>(this);
        return ComObject<I>::QueryOwnInterface(riid);
    }

  private:
    // Built on first use: most objects are only ever used through I.
    HRESULT LoadTypeInfo() {
        if (typeInfo_)
            return S_OK;
        return TypeInfoFromDescription(TypeLibrary(), I::iid, typeInfo_.Receive());
    }

    ComPtr<ITypeInfo> typeInfo_;
};

}  // namespace cardsys
