// TradeRecord: one decoded trade, a plain holder of its fields, and of the decoded record
// its RawFrame holds (ITradeRecordValue).
#pragma once

#include <optional>

#include "cardsys/interfaces.h"
#include "runtime/dispatchimpl.h"
#include "runtime/server.h"
#include "type_library.h"

namespace cardsys {

// Not a DualObject, because it answers two interfaces: the dual ITradeRecord through DispatchImpl,
// and ITradeRecordValue beside it. It picks between them in its own QueryOwnInterface.
class TradeRecord final
    : public ComObject<DispatchImpl<ITradeRecord, &TypeLibrary>, ITradeRecordValue> {
  public:
    using ComObject::ComObject;

    HRESULT get_RecordId(LONG* pVal) override;
    HRESULT put_RecordId(LONG newVal) override;
    HRESULT get_CardNumber(ULONG* pVal) override;
    HRESULT put_CardNumber(ULONG newVal) override;
    HRESULT get_Amount(CY* pVal) override;
    HRESULT put_Amount(CY newVal) override;
    HRESULT get_EquipmentNumber(LONG* pVal) override;
    HRESULT put_EquipmentNumber(LONG newVal) override;
    HRESULT get_TradeTime(DATE* pVal) override;
    HRESULT put_TradeTime(DATE newVal) override;
    HRESULT get_SerialNumber(LONG* pVal) override;
    HRESULT put_SerialNumber(LONG newVal) override;
    HRESULT get_TradeType(LONG* pVal) override;
    HRESULT put_TradeType(LONG newVal) override;
    HRESULT get_OperatorNumber(LONG* pVal) override;
    HRESULT put_OperatorNumber(LONG newVal) override;
    HRESULT get_Balance(CY* pVal) override;
    HRESULT put_Balance(CY newVal) override;
    HRESULT get_RecordStatus(LONG* pVal) override;
    HRESULT put_RecordStatus(LONG newVal) override;
    HRESULT get_RawFrame(VARIANT* pVal) override;
    HRESULT put_RawFrame(VARIANT newVal) override;
    HRESULT get_TerminalNumber(LONG* pVal) override;
    HRESULT put_TerminalNumber(LONG newVal) override;
    HRESULT get_ErrorText(BSTR* pVal) override;
    HRESULT put_ErrorText(BSTR newVal) override;
    HRESULT get_CardSerial(ULONG* pVal) override;
    HRESULT put_CardSerial(ULONG newVal) override;

    // The ITradeRecordValue pair passes the decoded record as a TradeRecordData, a plain struct
    // with no dispatch form.
    HRESULT PutRecordValue(const TradeRecordData& value) override;
    HRESULT GetRecordValue(TradeRecordData* value) override;

  protected:
    void* QueryOwnInterface(REFIID riid) override;

  private:
    LONG recordId_ = 0;
    ULONG cardNumber_ = 0;
    // CY counts ten-thousandths of a unit, so {0} is zero money.
    CY amount_{0};
    LONG equipmentNumber_ = 0;
    // A zero DATE is the OLE epoch, not an absent time.
    DATE tradeTime_ = 0;
    LONG serialNumber_ = 0;
    // TradeStore::SaveRecord compares this with kGoodsTradeType to choose the goods path over the
    // trade path.
    LONG tradeType_ = 0;
    LONG operatorNumber_ = 0;
    CY balance_{0};
    LONG recordStatus_ = 0;
    _variant_t rawFrame_;  // empty, or a byte array
    LONG terminalNumber_ = 0;
    // Handed out by get_ErrorText as a new BSTR on each call.
    _bstr_t errorText_;
    // The card's own 32-bit trade count. TradeStore writes it to the signed CARDTIMES column only
    // when it is at most 0x7FFFFFFF, and writes 0 there otherwise.
    ULONG cardSerial_ = 0;
    // Put with the RawFrame it was decoded from; a new RawFrame drops it.
    std::optional<TradeRecordData> value_;
};

}  // namespace cardsys
