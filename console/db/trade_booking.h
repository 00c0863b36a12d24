// One trade record booked through TradeStore in its own transaction.
#pragma once

#include <optional>
#include <string>

#include "cardsys/interfaces.h"
#include "runtime/comptr.h"

struct BookingFailure {
    std::string text;        // the store's description
    bool duplicate = false;  // the record is stored already: nothing is lost
};

// None when booked; otherwise why not, after rolling back.
std::optional<BookingFailure> BookRecord(const ComPtr<ITradeStore>& store,
                                         const ComPtr<ITradeRecord>& record);
