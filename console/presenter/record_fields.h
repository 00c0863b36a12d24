// Fields of a trade record as the log shows them.
#pragma once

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
