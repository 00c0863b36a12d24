// Fields of a trade record as the log shows them.
#pragma once

#include <vector>

#include "cardsys/interfaces.h"
#include "runtime/comptr.h"

// Currency in yuan.
double Yuan(CY amount);
// A copy of the record's raw frame; empty when it holds none.
std::vector<BYTE> RawFrameBytes(const ComPtr<ITradeRecord>& record);
