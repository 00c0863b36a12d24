/*
 * Implements TradeRecord: plain properties kept and returned as put, a RawFrame kept as a private
 * copy of a byte array, and the decoded record behind ITradeRecordValue. A filler may put RawFrame
 * and then call PutRecordValue with its decoding. A late-bound filler puts RawFrame alone, and
 * GetRecordValue decodes it on first use and keeps the result. Because put_RawFrame drops the kept
 * value, PutRecordValue has to follow it, not precede it.
 */
#include "trade_record.h"

#include "property.h"
#include "runtime/safearray.h"
#include "runtime/variantref.h"

namespace cardsys {

namespace {

// The one form RawFrame is stored in: a safe array of bytes.
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// The byte array a RawFrame value holds, looking through references that late-bound callers
// pass; nullptr for an empty value. False for anything that is not a byte array.
bool ByteArrayOf(const VARIANT& value, SAFEARRAY*& array) {
    array = nullptr;
    switch (value.vt) {
        case VT_EMPTY:
            return true;
        case kByteArray:
            array = value.parray;
            return true;
        // A by-reference byte array: a null reference is refused, while a reference to a null
        // array is taken as an empty value.
        case VT_BYREF | kByteArray: {
            auto* ref = static_cast<SAFEARRAY**>(VariantRef(value));
            if (!ref)
                return false;
            array = *ref;
            return true;
        }
        // A VARIANT by reference is looked through one level only: an inner VT_ARRAY | VT_UI1 is
        // accepted, and an inner by-reference value is refused.
        case VT_BYREF | VT_VARIANT: {
            const auto* inner = static_cast<const VARIANT*>(VariantRef(value));
            return inner && !(inner->vt & VT_BYREF) && ByteArrayOf(*inner, array);
        }
        default:
            return false;
    }
}

}  // namespace

// ITradeRecord and IDispatch share one pointer because the interface is dual; ITradeRecordValue
// has its own.
void* TradeRecord::QueryOwnInterface(REFIID riid) {
    if (riid == ITradeRecord::iid || riid == IID_IDispatch)
        return static_cast<ITradeRecord*>(this);
    if (riid == ITradeRecordValue::iid)
        return static_cast<ITradeRecordValue*>(this);
    return nullptr;
}

HRESULT TradeRecord::get_RecordId(LONG* pVal) {
    return GetValue(recordId_, pVal);
}
HRESULT TradeRecord::put_RecordId(LONG newVal) {
    return PutValue(recordId_, newVal);
}
HRESULT TradeRecord::get_CardNumber(ULONG* pVal) {
    return GetValue(cardNumber_, pVal);
}
HRESULT TradeRecord::put_CardNumber(ULONG newVal) {
    return PutValue(cardNumber_, newVal);
}
HRESULT TradeRecord::get_Amount(CY* pVal) {
    return GetValue(amount_, pVal);
}
HRESULT TradeRecord::put_Amount(CY newVal) {
    return PutValue(amount_, newVal);
}
HRESULT TradeRecord::get_EquipmentNumber(LONG* pVal) {
    return GetValue(equipmentNumber_, pVal);
}
HRESULT TradeRecord::put_EquipmentNumber(LONG newVal) {
    return PutValue(equipmentNumber_, newVal);
}
HRESULT TradeRecord::get_TradeTime(DATE* pVal) {
    return GetValue(tradeTime_, pVal);
}
HRESULT TradeRecord::put_TradeTime(DATE newVal) {
    return PutValue(tradeTime_, newVal);
}
HRESULT TradeRecord::get_SerialNumber(LONG* pVal) {
    return GetValue(serialNumber_, pVal);
}
HRESULT TradeRecord::put_SerialNumber(LONG newVal) {
    return PutValue(serialNumber_, newVal);
}
HRESULT TradeRecord::get_TradeType(LONG* pVal) {
    return GetValue(tradeType_, pVal);
}
HRESULT TradeRecord::put_TradeType(LONG newVal) {
    return PutValue(tradeType_, newVal);
}
HRESULT TradeRecord::get_OperatorNumber(LONG* pVal) {
    return GetValue(operatorNumber_, pVal);
}
HRESULT TradeRecord::put_OperatorNumber(LONG newVal) {
    return PutValue(operatorNumber_, newVal);
}
HRESULT TradeRecord::get_Balance(CY* pVal) {
    return GetValue(balance_, pVal);
}
HRESULT TradeRecord::put_Balance(CY newVal) {
    return PutValue(balance_, newVal);
}
HRESULT TradeRecord::get_RecordStatus(LONG* pVal) {
    return GetValue(recordStatus_, pVal);
}
HRESULT TradeRecord::put_RecordStatus(LONG newVal) {
    return PutValue(recordStatus_, newVal);
}
HRESULT TradeRecord::get_TerminalNumber(LONG* pVal) {
    return GetValue(terminalNumber_, pVal);
}
HRESULT TradeRecord::put_TerminalNumber(LONG newVal) {
    return PutValue(terminalNumber_, newVal);
}
HRESULT TradeRecord::get_CardSerial(ULONG* pVal) {
    return GetValue(cardSerial_, pVal);
}
HRESULT TradeRecord::put_CardSerial(ULONG newVal) {
    return PutValue(cardSerial_, newVal);
}

// VariantInit comes first because VariantCopy clears the destination, and the caller's out VARIANT
// may hold anything. The caller gets its own copy of the array.
HRESULT TradeRecord::get_RawFrame(VARIANT* pVal) {
    if (!pVal)
        return E_POINTER;
    VariantInit(pVal);
    return VariantCopy(pVal, &rawFrame_);
}

// A type other than empty or a byte array fails with DISP_E_TYPEMISMATCH and leaves the record as
// it was; a failed array copy also leaves it as it was.
HRESULT TradeRecord::put_RawFrame(VARIANT newVal) {
    SAFEARRAY* array = nullptr;
    if (!ByteArrayOf(newVal, array))
        return DISP_E_TYPEMISMATCH;
    _variant_t copy;
    if (array) {
        SAFEARRAY* duplicate = nullptr;
        HRESULT hr = SafeArrayCopy(array, &duplicate);
        if (FAILED(hr))
            return hr;
        copy.vt = kByteArray;
        copy.parray = duplicate;
    }
    // Replacing rawFrame_ frees the old array. The kept decoding belonged to the old frame, so it
    // is dropped.
    rawFrame_ = copy;
    value_.reset();
    return S_OK;
}

HRESULT TradeRecord::PutRecordValue(const TradeRecordData& value) {
    value_ = value;
    return S_OK;
}

// A record filled through its properties alone (a late-bound caller) has only its RawFrame:
// that is decoded here, once.
HRESULT TradeRecord::GetRecordValue(TradeRecordData* value) {
    if (!value)
        return E_POINTER;
    // Decodes only when nothing is kept and a byte array is present. FrameData skips the function
    // code and the length byte and bounds the data by that length. For example, a 31-byte frame
    // with length byte 28 gives 28 data bytes, of which the last 27 are the record. A length byte
    // of 10 gives too few bytes and no record, and the decoding is tried again on each later call.
    if (!value_ && rawFrame_.vt == kByteArray && rawFrame_.parray) {
        void* data = nullptr;
        if (FAILED(SafeArrayAccessData(rawFrame_.parray, &data)))
            return E_UNEXPECTED;
        const std::span<const uint8_t> frame(static_cast<const uint8_t*>(data),
                                             rawFrame_.parray->rgsabound[0].cElements);
        value_ = DecodeTradeRecord(FrameData(frame));
        SafeArrayUnaccessData(rawFrame_.parray);
    }
    *value = value_.value_or(TradeRecordData{});
    // S_FALSE, with a default record, when there is no whole record. A wrong checksum still gives
    // S_OK, with checksumOk false.
    return value_ ? S_OK : S_FALSE;
}

// A null BSTR counts as out of memory only when there was text to copy.
HRESULT TradeRecord::get_ErrorText(BSTR* pVal) {
    if (!pVal)
        return E_POINTER;
    *pVal = SysAllocStringLen(errorText_.get(), errorText_.length());
    return *pVal || errorText_.length() == 0 ? S_OK : E_OUTOFMEMORY;
}

HRESULT TradeRecord::put_ErrorText(BSTR newVal) {
    errorText_ = _bstr_t(newVal, true);
    return S_OK;
}

}  // namespace cardsys
