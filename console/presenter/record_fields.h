// Fields of a trade record as the log shows them.
#pragma once

#include <string>
#include <vector>

#include "cardsys/interfaces.h"
#include "runtime/comptr.h"

// The fields of a decoded trade the log shows: the record's value as it was decoded, and the
// time and status the decoding gave it.
struct TradeFieldValues {
    ULONG card = 0;
    LONG terminal = 0;
    LONG type = 0;
    CY amount{};
    CY balance{};
    LONG serial = 0;
    ULONG cardSerial = 0;
    DATE time = 0;
    LONG status = 0;
    std::vector<cardsys::TradeGoodsEntry> goods;  // a goods record's entries
};
// Raises _com_error when the record holds no decoded value.
TradeFieldValues ReadTradeFields(const ComPtr<ITradeRecord>& record);

// Currency in yuan.
double Yuan(CY amount);
// A copy of the record's raw frame; empty when it holds none.
std::vector<BYTE> RawFrameBytes(const ComPtr<ITradeRecord>& record);

struct ResultFields;
// A record as the log shows it: its fields, its goods entries, or its raw frame when it has
// an error.
std::string RecordLines(const ComPtr<ITradeRecord>& record);
// A trade record as result fields: card, terminal, type, amounts in yuan, serials, time in
// ISO 8601, goods entries, the raw frame in hex and the record status.
ResultFields TradeResult(const ComPtr<ITradeRecord>& record);
// An amount as exact yuan text: "12.50", "-0.30".
std::string YuanText(CY amount);
