// The library's two component classes around the frame and the link.
#pragma once

#include "com_frame.h"
#include "frame.h"
#include "runtime/server.h"

namespace trelkon {

class FrameObject final : public ComObject<FrameImpl> {
  public:
    using ComObject::ComObject;

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        // IFrame and IDispatch both yield the same IFrame pointer, so late-bound calls reach the
        // IFrame methods.
        if (riid == IFrame::iid || riid == IID_IDispatch)
            return static_cast<IFrame*>(this);
        return nullptr;
    }
};

class ComFrameObject final : public ComObject<ComFrameImpl, ISupportErrorInfo> {
  public:
    using ComObject::ComObject;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
        // Only IComFrame calls leave error information; a caller of IComFrameLine gets S_FALSE and
        // should not look for it.
        return riid == IComFrame::iid ? S_OK : S_FALSE;
    }

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        if (riid == IComFrame::iid || riid == IID_IDispatch)
            return static_cast<IComFrame*>(this);
        // IComFrameLine is reachable only through this cast, since the type library does not
        // describe it.
        if (riid == IComFrameLine::iid)
            return static_cast<IComFrameLine*>(this);
        if (riid == ISupportErrorInfo::iid)
            return static_cast<ISupportErrorInfo*>(this);
        return nullptr;
    }
};

}  // namespace trelkon
