// Decoding of the 27-byte trade-record reply: decoded once into the record's plain value
// (cardsys/trade_record_layout.h), and the record component filled from that value.
#include <optional>
#include <vector>

#include "cardsys/trade_record_layout.h"
#include "codec.h"
#include "reply_reader.h"
#include "terminal_protocol.h"

namespace {

constexpr LONG kChecksumError = 1;
constexpr LONG kDateError = 2;

// Console string resources 622 and 621.
constexpr const char* kChecksumErrorText = "交易记录校验码校验错误。";
constexpr const char* kDateErrorText = "非法的日期或时间。";

// The whole frame as GetFrameBuf reports it.
std::vector<BYTE> FrameBytes(const ComPtr<IFrame>& frame) {
    VARIANT shared;  // refers to the frame's own buffer: never cleared here
    VariantInit(&shared);
    INT length = 0;
    std::vector<BYTE> bytes;
    // A length byte beyond the buffer: no whole frame to decode, nothing to show.
    if (FAILED(frame->GetFrameBuf(&shared, &length)))
        return bytes;
    BYTE* data = nullptr;
    if (!(shared.vt & VT_ARRAY) || !shared.parray ||
        FAILED(SafeArrayAccessData(shared.parray, reinterpret_cast<void**>(&data))))
        return bytes;
    const LONG capacity = static_cast<LONG>(shared.parray->rgsabound[0].cElements);
    if (length > 0 && length <= capacity)
        bytes.assign(data, data + length);
    SafeArrayUnaccessData(shared.parray);
    return bytes;
}

_variant_t ByteArray(const std::vector<BYTE>& bytes) {
    _variant_t v;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (!array)
        _com_issue_error(E_OUTOFMEMORY);
    std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(array->pvData));
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = array;
    return v;
}

// The trade time from its BCD bytes; nothing for a byte that is not BCD or a date that does not
// exist.
std::optional<DATE> TradeTime(const std::array<uint8_t, cardsys::kTradeTimeLength>& bcd) {
    const auto time = DecodeBcdClock(bcd);
    return time ? DateFromCalendar(*time) : std::nullopt;
}

// The record component's properties from the decoded value: the one place they are put. The
// error text is only ever set, never cleared; the status says whether it applies.
void FillRecord(const ComPtr<ITradeRecord>& trade, const cardsys::TradeRecordData& value,
                const std::vector<BYTE>& frame) {
    LONG status = 0;
    trade.Call(&ITradeRecord::put_RecordStatus, status);
    trade.Call(&ITradeRecord::put_SerialNumber, static_cast<LONG>(value.serial));
    trade.Call(&ITradeRecord::put_Balance, CurrencyFromCents(value.balanceCents));
    trade.Call(&ITradeRecord::put_Amount, CurrencyFromCents(value.amountCents));
    trade.Call(&ITradeRecord::put_CardSerial, static_cast<ULONG>(value.cardSerial));
    trade.Call(&ITradeRecord::put_TerminalNumber, static_cast<LONG>(value.terminal));
    trade.Call(&ITradeRecord::put_CardNumber, static_cast<ULONG>(value.cardNumber));
    trade.Call(&ITradeRecord::put_TradeType, static_cast<LONG>(value.tradeType));
    if (!value.checksumOk) {
        status |= kChecksumError;
        trade.Call(&ITradeRecord::put_ErrorText, _bstr_t(kChecksumErrorText).get());
    }
    const _variant_t rawFrame = ByteArray(frame);
    trade.Call(&ITradeRecord::put_RawFrame, static_cast<const VARIANT&>(rawFrame));
    // After RawFrame, which drops the value kept before.
    if (const auto kept = trade.As<ITradeRecordValue>())
        kept.Call(&ITradeRecordValue::PutRecordValue, value);

    // A goods auxiliary record carries goods entries where the time would be: no time at all.
    DATE tradeTime = 0;
    if (!value.IsGoods()) {
        if (const auto time = TradeTime(value.time)) {
            tradeTime = *time;
        } else {
            status |= kDateError;
            trade.Call(&ITradeRecord::put_ErrorText, _bstr_t(kDateErrorText).get());
        }
    }
    trade.Call(&ITradeRecord::put_TradeTime, tradeTime);
    trade.Call(&ITradeRecord::put_RecordStatus, status);
}

}  // namespace

int CTerminalProtocol::DecodeTradeRecord(ITradeRecord* record, IFrame* frame) {
    if (!record || !frame)
        _com_issue_error(E_POINTER);
    ComPtr<ITradeRecord> trade(record);
    ComPtr<IFrame> source(frame);
    // A reply too short for a record is not decoded: its fields would come from the header.
    if (ReplyReader(source).remaining() < static_cast<LONG>(cardsys::kTradeRecordLength))
        return 0;
    const std::vector<BYTE> bytes = FrameBytes(source);
    const auto value = cardsys::DecodeTradeRecord(cardsys::FrameData(bytes));
    if (!value)
        return 0;
    FillRecord(trade, *value, bytes);
    return 1;
}
