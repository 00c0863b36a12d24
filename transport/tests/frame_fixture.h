// A Frame object for tests that exercise the frame buffer without the component library.
#pragma once

#include <vector>

#include "frame.h"
#include "runtime/safearray.h"

class TestFrame final : public trelkon::FrameImpl {
  public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IFrame::iid) {
            *ppv = static_cast<IFrame*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override { return --refs_; }  // lives on the stack

    // Writes raw bytes from position 0, as a receiver does.
    void Receive(const std::vector<BYTE>& bytes) {
        VARIANT v;
        GetReceiveBuf(&v);
        BYTE* data = nullptr;
        SafeArrayAccessData(v.parray, reinterpret_cast<void**>(&data));
        for (size_t i = 0; i < bytes.size(); ++i)
            data[i] = bytes[i];
        SafeArrayUnaccessData(v.parray);
    }
    // The serialised frame as GetFrameBuf hands it out.
    std::vector<BYTE> Serialised() {
        VARIANT v;
        INT length = 0;
        if (FAILED(GetFrameBuf(&v, &length)))
            return {};
        const auto* data = static_cast<const BYTE*>(v.parray->pvData);
        return std::vector<BYTE>(data, data + length);
    }

  private:
    ULONG refs_ = 1;
};
