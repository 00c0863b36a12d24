// Decoding of the 27-byte trade-record reply into a TradeRecord.
#include <vector>

#include "codec.h"
#include "reply_reader.h"
#include "runtime/datetime.h"
#include "terminal_protocol.h"

namespace {

constexpr LONG kRecordLength = 27;
constexpr LONG kChecksummedBytes = 24;  // bytes 0-23; the serial number after it is not covered
constexpr BYTE kGoodsRecord = 0x87;
constexpr BYTE kLateChecksumType = 0x92;  // its terminals add 0x10 to the record checksum
constexpr LONG kChecksumError = 1;
constexpr LONG kDateError = 2;

// Console string resources 622 and 621.
constexpr const char* kChecksumErrorText = "交易记录校验码校验错误。";
constexpr const char* kDateErrorText = "非法的日期或时间。";

struct FrameCopy {
    std::vector<BYTE> bytes;  // the whole frame as GetFrameBuf reports it
    bool checksumOk = false;
};

// Serialises the frame and checks the record checksum over the record at the end of the data.
FrameCopy CopyAndCheck(const ComPtr<IFrame>& frame, BYTE tradeType) {
    VARIANT shared;  // refers to the frame's own buffer: never cleared here
    VariantInit(&shared);
    INT length = 0;
    frame.Call(&IFrame::GetFrameBuf, &shared, &length);
    FrameCopy copy;
    BYTE* data = nullptr;
    if (!(shared.vt & VT_ARRAY) || !shared.parray ||
        FAILED(SafeArrayAccessData(shared.parray, reinterpret_cast<void**>(&data))))
        return copy;
    const LONG capacity = static_cast<LONG>(shared.parray->rgsabound[0].cElements);
    if (length > 0 && length <= capacity)
        copy.bytes.assign(data, data + length);
    SafeArrayUnaccessData(shared.parray);

    const LONG dataLength = copy.bytes.size() >= 3 ? copy.bytes[1] : 0;
    if (dataLength < kRecordLength || copy.bytes.size() < static_cast<size_t>(dataLength) + 3)
        return copy;
    const BYTE* record = copy.bytes.data() + 2 + (dataLength - kRecordLength);
    BYTE sum = 0;
    for (LONG i = 0; i < kChecksummedBytes; ++i)
        sum = static_cast<BYTE>(sum + record[i]);
    const BYTE stored = record[kChecksummedBytes];
    copy.checksumOk = sum == stored ||
                      (tradeType == kLateChecksumType && sum == static_cast<BYTE>(stored + 0x10));
    return copy;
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

}  // namespace

int CTerminalProtocol::DecodeTradeRecord(ITradeRecord* record, IFrame* frame) {
    if (!record || !frame)
        _com_issue_error(E_POINTER);
    ComPtr<ITradeRecord> trade(record);
    ComPtr<IFrame> source(frame);
    ReplyReader reply(source);
    // A reply too short for a record is not decoded: its fields would come from the header.
    if (reply.remaining() < kRecordLength)
        return 0;

    LONG status = 0;
    trade.Call(&ITradeRecord::put_RecordStatus, status);
    USHORT serial = 0;
    BYTE checksum = 0, time[6] = {};  // year, month, day, hour, minute, second
    ULONG balance = 0, amount = 0, cardSerial = 0, cardNumber = 0;
    BYTE terminal = 0, tradeType = 0;
    if (!reply.Word(serial))
        return 0;
    trade.Call(&ITradeRecord::put_SerialNumber, static_cast<LONG>(serial));
    if (!reply.Byte(checksum))
        return 0;
    for (int i = 5; i >= 0; --i) {
        if (!reply.Byte(time[i]))
            return 0;
    }
    if (!reply.Long(balance))
        return 0;
    trade.Call(&ITradeRecord::put_Balance, CurrencyFromCents(static_cast<LONG>(balance)));
    if (!reply.Long(amount))
        return 0;
    trade.Call(&ITradeRecord::put_Amount, CurrencyFromCents(static_cast<LONG>(amount)));
    if (!reply.Long(cardSerial))
        return 0;
    trade.Call(&ITradeRecord::put_CardSerial, cardSerial);
    if (!reply.Byte(terminal))
        return 0;
    trade.Call(&ITradeRecord::put_TerminalNumber, static_cast<LONG>(terminal));
    if (!reply.Long(cardNumber))
        return 0;
    trade.Call(&ITradeRecord::put_CardNumber, cardNumber);
    if (!reply.Byte(tradeType))
        return 0;
    trade.Call(&ITradeRecord::put_TradeType, static_cast<LONG>(tradeType));

    const FrameCopy copy = CopyAndCheck(source, tradeType);
    if (!copy.checksumOk) {
        status |= kChecksumError;
        trade.Call(&ITradeRecord::put_ErrorText, _bstr_t(kChecksumErrorText).get());
    }
    const _variant_t rawFrame = ByteArray(copy.bytes);
    trade.Call(&ITradeRecord::put_RawFrame, static_cast<const VARIANT&>(rawFrame));

    // A goods auxiliary record carries goods entries where the time would be: no time at all.
    DATE tradeTime = 0;
    if (tradeType != kGoodsRecord) {
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(2000 + FromBcd(time[0]));
        st.wMonth = static_cast<WORD>(FromBcd(time[1]));
        st.wDay = static_cast<WORD>(FromBcd(time[2]));
        st.wHour = static_cast<WORD>(FromBcd(time[3]));
        st.wMinute = static_cast<WORD>(FromBcd(time[4]));
        st.wSecond = static_cast<WORD>(FromBcd(time[5]));
        if (!SystemTimeToVariantTime(&st, &tradeTime)) {
            tradeTime = 0;
            status |= kDateError;
            trade.Call(&ITradeRecord::put_ErrorText, _bstr_t(kDateErrorText).get());
        }
    }
    trade.Call(&ITradeRecord::put_TradeTime, tradeTime);
    trade.Call(&ITradeRecord::put_RecordStatus, status);
    return 1;
}
