#include "frame.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "runtime/safearray.h"
#include "trelkon/frame_checksum.h"

namespace trelkon {

namespace {

// Bytes moved by PutData/GetData for a scalar type; 0 for types a frame does not carry.
int ScalarWidth(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
            return 4;
        default:
            return 0;
    }
}

uint32_t ScalarBits(const VARIANT& v, int width) {
    switch (width) {
        case 1:
            return v.bVal;
        case 2:
            return v.uiVal;
        default:
            return v.ulVal;
    }
}

}  // namespace

FrameImpl::FrameImpl() {
    if (FAILED(InitFrame(kInitialCapacity)))
        throw std::bad_alloc();
}

FrameImpl::~FrameImpl() {
    if (buffer_)
        SafeArrayDestroy(buffer_);
}

HRESULT FrameImpl::get_unFunction(UINT* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = Bytes()[FRAME_FUNC_POS];
    return S_OK;
}

HRESULT FrameImpl::put_unFunction(UINT newVal) {
    Bytes()[FRAME_FUNC_POS] = static_cast<BYTE>(newVal);
    return S_OK;
}

HRESULT FrameImpl::get_lDataLen(LONG* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = Bytes()[FARME_LEN_POS];
    return S_OK;
}

HRESULT FrameImpl::InitFrame(INT nFrameBufLen) {
    HRESULT hr = S_OK;
    const LONG wanted = std::max<LONG>(nFrameBufLen, capacity_);
    if (!buffer_ || wanted > capacity_) {
        // The old buffer stays when a larger one cannot be had, so the frame stays usable.
        SAFEARRAY* larger = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(wanted));
        if (larger) {
            if (buffer_)
                SafeArrayDestroy(buffer_);
            buffer_ = larger;
            capacity_ = wanted;
        } else {
            hr = E_OUTOFMEMORY;
        }
    }
    if (!buffer_)
        return hr;
    std::memset(Bytes(), 0, static_cast<size_t>(capacity_));
    cursor_ = FRAME_DATA_START_POS;
    return hr;
}

void FrameImpl::Append(const BYTE* bytes, LONG count) {
    // A value that would leave no room for the checksum byte is not appended at all: a frame
    // with part of a field would be worse than one the caller can see is short.
    if (count <= 0 || cursor_ < FRAME_DATA_START_POS || cursor_ + count + 1 > capacity_)
        return;
    std::memcpy(Bytes() + cursor_, bytes, static_cast<size_t>(count));
    cursor_ += count;
    Bytes()[FARME_LEN_POS] = static_cast<BYTE>(Bytes()[FARME_LEN_POS] + count);
}

HRESULT FrameImpl::PutData(VARIANT pvData) {
    if (pvData.vt == (VT_ARRAY | VT_UI1) || pvData.vt == (VT_ARRAY | VT_I1)) {
        SAFEARRAY* array = pvData.parray;
        if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1)
            return S_OK;
        // The element count, not the upper bound, so an array with a lower bound above 0 is
        // never read past its end.
        const auto count = static_cast<LONG>(array->rgsabound[0].cElements);
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(array, &data)))
            return S_OK;
        Append(static_cast<const BYTE*>(data), count);
        SafeArrayUnaccessData(array);
        return S_OK;
    }
    const int width = ScalarWidth(pvData.vt);
    if (width == 0)
        return S_OK;
    const uint32_t bits = ScalarBits(pvData, width);
    BYTE bytes[4];
    for (int i = 0; i < width; ++i) {
        bytes[i] = static_cast<BYTE>(bits >> (8 * (width - 1 - i)));
    }
    Append(bytes, width);
    return S_OK;
}

HRESULT FrameImpl::GetData(VARIANT* pvData) {
    if (!pvData)
        return E_POINTER;
    const int width = ScalarWidth(pvData->vt);
    if (width == 0) {
        pvData->ulVal = 0;
        return cursor_ < FRAME_DATA_START_POS ? S_FALSE : S_OK;
    }
    // Reading below position 0 would leave the buffer: such a read takes nothing, yields 0
    // and, having reached the header, reports S_FALSE.
    if (cursor_ < width) {
        pvData->ulVal = 0;
        return S_FALSE;
    }
    uint32_t value = 0;
    for (int i = 0; i < width; ++i) {
        --cursor_;
        value |= static_cast<uint32_t>(Bytes()[cursor_]) << (8 * i);
    }
    switch (width) {
        case 1:
            pvData->bVal = static_cast<BYTE>(value);
            break;
        case 2:
            pvData->uiVal = static_cast<USHORT>(value);
            break;
        default:
            pvData->ulVal = value;
            break;
    }
    return cursor_ < FRAME_DATA_START_POS ? S_FALSE : S_OK;
}

HRESULT FrameImpl::GetFrameBuf(VARIANT* pvData, INT* pnFrameLen) {
    if (!pvData || !pnFrameLen)
        return E_POINTER;
    const LONG length = Bytes()[FARME_LEN_POS];
    if (length + FRAME_EXCEPT_DATA_LEN > capacity_) {
        // The checksum has no place in the buffer: report the frame as bad rather than send
        // a frame cut short.
        *pnFrameLen = 0;
        VariantInit(pvData);
        return E_INVALIDARG;
    }
    Bytes()[length + 2] = FrameChecksum(Bytes(), static_cast<size_t>(length) + 2);
    *pnFrameLen = length + FRAME_EXCEPT_DATA_LEN;
    ShareBuffer(pvData);
    return S_OK;
}

HRESULT FrameImpl::CheckFrame(VARIANT_BOOL* pbResult) {
    if (!pbResult)
        return E_POINTER;
    *pbResult = VARIANT_FALSE;
    const LONG length = Bytes()[FARME_LEN_POS];
    if (length + FRAME_EXCEPT_DATA_LEN > capacity_)
        return S_OK;
    if (Bytes()[length + 2] == FrameChecksum(Bytes(), static_cast<size_t>(length) + 2)) {
        cursor_ = length + 2;
        *pbResult = VARIANT_TRUE;
    }
    return S_OK;
}

HRESULT FrameImpl::GetReceiveBuf(VARIANT* pvData) {
    if (!pvData)
        return E_POINTER;
    ShareBuffer(pvData);
    return S_OK;
}

void FrameImpl::ShareBuffer(VARIANT* pvData) const {
    pvData->vt = VT_ARRAY | VT_UI1;
    pvData->parray = buffer_;
}

}  // namespace trelkon
