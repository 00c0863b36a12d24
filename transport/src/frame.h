// One protocol frame in a byte buffer: function code, length L, L data bytes, checksum.
#pragma once

#include "runtime/dispatchimpl.h"
#include "trelkon/interfaces.h"
#include "type_library.h"

namespace trelkon {

// The IFrame operations on the frame buffer, with IDispatch served from the type library.
// IUnknown comes from the object that wraps it (the component class, or a test object).
class FrameImpl : public DispatchImpl<IFrame, &TrelkonTypeLibrary> {
  public:
    static constexpr LONG kInitialCapacity = 64;

    FrameImpl();
    virtual ~FrameImpl();
    FrameImpl(const FrameImpl&) = delete;
    FrameImpl& operator=(const FrameImpl&) = delete;

    HRESULT get_unFunction(UINT* pVal) override;
    HRESULT put_unFunction(UINT newVal) override;
    HRESULT get_lDataLen(LONG* pVal) override;
    HRESULT InitFrame(INT nFrameBufLen) override;
    HRESULT GetFrameBuf(VARIANT* pvData, INT* pnFrameLen) override;
    HRESULT GetData(VARIANT* pvData) override;
    HRESULT PutData(VARIANT pvData) override;
    HRESULT CheckFrame(VARIANT_BOOL* pbResult) override;
    HRESULT GetReceiveBuf(VARIANT* pvData) override;

    LONG cursor() const { return cursor_; }
    LONG capacity() const { return capacity_; }

  private:
    BYTE* Bytes() const { return static_cast<BYTE*>(buffer_->pvData); }
    void Append(const BYTE* bytes, LONG count);
    void ShareBuffer(VARIANT* pvData) const;

    SAFEARRAY* buffer_ = nullptr;
    LONG capacity_ = 0;
    LONG cursor_ = FRAME_DATA_START_POS;
};

}  // namespace trelkon
