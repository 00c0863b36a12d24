// One trade record booked through TradeStore in its own transaction.
#pragma once

#include <optional>
#include <string>

#include "cardsys/interfaces.h"
#include "runtime/comptr.h"

// None when booked; otherwise the description of the failure, after rolling back.
std::optional<std::string> BookRecord(const ComPtr<ITradeStore>& store,
                                      const ComPtr<ITradeRecord>& record);
