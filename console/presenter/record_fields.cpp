#include "record_fields.h"

double Yuan(CY amount) {
    return static_cast<double>(amount.int64) / 10000.0;
}

std::vector<BYTE> RawFrameBytes(const ComPtr<ITradeRecord>& record) {
    _variant_t raw;
    record.Call(&ITradeRecord::get_RawFrame, raw.Receive());
    if (raw.vt != (VT_ARRAY | VT_UI1) || !raw.parray)
        return {};
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(raw.parray, &data)))
        return {};
    const auto* bytes = static_cast<const BYTE*>(data);
    std::vector<BYTE> copy(bytes, bytes + raw.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(raw.parray);
    return copy;
}

TradeFieldValues ReadTradeFields(const ComPtr<ITradeRecord>& record) {
    TradeFieldValues f;
    record.Call(&ITradeRecord::get_CardNumber, &f.card);
    record.Call(&ITradeRecord::get_TerminalNumber, &f.terminal);
    record.Call(&ITradeRecord::get_TradeType, &f.type);
    record.Call(&ITradeRecord::get_Amount, &f.amount);
    record.Call(&ITradeRecord::get_Balance, &f.balance);
    record.Call(&ITradeRecord::get_SerialNumber, &f.serial);
    record.Call(&ITradeRecord::get_CardSerial, &f.cardSerial);
    record.Call(&ITradeRecord::get_TradeTime, &f.time);
    return f;
}
