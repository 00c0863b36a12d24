// Fields of a trade record as the log shows them.
#pragma once

#include <string>
#include <vector>

#include "cardsys/interfaces.h"
#include "runtime/comptr.h"

// The fields of a decoded trade the log shows.
struct TradeFieldValues {
    ULONG card = 0;
    LONG terminal = 0;
    LONG type = 0;
    CY amount{};
    CY balance{};
    LONG serial = 0;
    ULONG cardSerial = 0;
    DATE time = 0;
};
TradeFieldValues ReadTradeFields(const ComPtr<ITradeRecord>& record);

// Currency in yuan.
double Yuan(CY amount);
// A copy of the record's raw frame; empty when it holds none.
std::vector<BYTE> RawFrameBytes(const ComPtr<ITradeRecord>& record);

// One entry of a goods record: goods number and quantity in hundredths of a unit.
struct GoodsEntry {
    int number = 0;
    int quantity = 0;
};
// The entries of a goods record's raw frame, at most seven.
std::vector<GoodsEntry> GoodsEntries(const std::vector<BYTE>& raw);

struct ResultFields;
// A record as the log shows it: its fields, its goods entries, or its raw frame when it has
// an error.
std::string RecordLines(const ComPtr<ITradeRecord>& record);
// A trade record as result fields: card, terminal, type, amounts in yuan, serials, time in
// ISO 8601, goods entries, the raw frame in hex and the record status.
ResultFields TradeResult(const ComPtr<ITradeRecord>& record);
// An amount as exact yuan text: "12.50", "-0.30".
std::string YuanText(CY amount);
