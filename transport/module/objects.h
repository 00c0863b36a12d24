// The library's two component classes around the frame and the link.
#pragma once

#include "com_frame.h"
#include "frame.h"
#include "runtime/server.h"

namespace trelkon {

class FrameObject final : public ComObjectRoot, public FrameImpl {
  public:
    FrameObject(ComModule& module, IUnknown* outer) : ComObjectRoot(module, outer) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return Outer()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return Outer()->AddRef(); }
    ULONG Release() override { return Outer()->Release(); }

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        if (riid == IFrame::iid || riid == IID_IDispatch)
            return static_cast<IFrame*>(this);
        return nullptr;
    }
};

class ComFrameObject final : public ComObjectRoot, public ComFrameImpl, public ISupportErrorInfo {
  public:
    ComFrameObject(ComModule& module, IUnknown* outer) : ComObjectRoot(module, outer) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        return Outer()->QueryInterface(riid, ppv);
    }
    ULONG AddRef() override { return Outer()->AddRef(); }
    ULONG Release() override { return Outer()->Release(); }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        return riid == IComFrame::iid ? S_OK : S_FALSE;
    }

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        if (riid == IComFrame::iid || riid == IID_IDispatch)
            return static_cast<IComFrame*>(this);
        if (riid == ISupportErrorInfo::iid)
            return static_cast<ISupportErrorInfo*>(this);
        return nullptr;
    }
};

}  // namespace trelkon
