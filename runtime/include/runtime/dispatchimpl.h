// IDispatch of a dual interface, served from the component library's own type library.
//
//   const TypeLibDescription& TrelkonTypeLib();       // the library's description
//   class FrameObject : public ComObject<DispatchImpl<IFrame, &TrelkonTypeLib>> { ... };
//
// The type info is made once per interface and module on first use and kept.
#pragma once

#include "runtime/comptr.h"
#include "runtime/typeinfo.h"

template <class I, const TypeLibDescription& (*Library)()>
class DispatchImpl : public I {
  public:
    using Interface = I;

    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo)
            return E_INVALIDARG;
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID, ITypeInfo** ppTInfo) override {
        if (!ppTInfo)
            return E_POINTER;
        *ppTInfo = nullptr;
        if (iTInfo != 0)
            return DISP_E_BADINDEX;
        ITypeInfo* info = TypeInfo();
        if (!info)
            return TYPE_E_ELEMENTNOTFOUND;
        info->AddRef();
        *ppTInfo = info;
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID,
                          DISPID* rgDispId) override {
        if (riid != GUID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = TypeInfo();
        if (!info)
            return TYPE_E_ELEMENTNOTFOUND;
        return info->GetIDsOfNames(rgszNames, cNames, rgDispId);
    }
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                   VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override {
        if (riid != GUID_NULL)
            return DISP_E_UNKNOWNINTERFACE;
        ITypeInfo* info = TypeInfo();
        if (!info)
            return TYPE_E_ELEMENTNOTFOUND;
        return info->Invoke(static_cast<I*>(this), dispIdMember, wFlags, pDispParams, pVarResult,
                            pExcepInfo, puArgErr);
    }

  protected:
    // Not AddRef'd; nullptr when the library does not describe I.
    static ITypeInfo* TypeInfo() {
        static const ComPtr<ITypeInfo> info = [] {
            ComPtr<ITypeInfo> made;
            TypeInfoFromDescription(Library(), uuidof<I>(), made.Receive());
            return made;
        }();
        return info.get();
    }
};
