#include "trade_booking.h"

#include "cardsys/trade_store_errors.h"
#include "db_failure_text.h"

std::optional<BookingFailure> BookRecord(const ComPtr<ITradeStore>& store,
                                         const ComPtr<ITradeRecord>& record) {
    try {
        LONG level = 0;
        store.Call(&ITradeStore::BeginTrans, &level);
        store.Call(&ITradeStore::SaveRecord, record.get());
        store.Call(&ITradeStore::CommitTrans);
        return std::nullopt;
    } catch (const _com_error& e) {
        try {
            store.Call(&ITradeStore::RollbackTrans);
        } catch (const _com_error&) {
            // A lost connection rolls back by itself; the failure says what happened.
        }
        return BookingFailure{WithReason(e.Error(), e.ErrorMessage()),
                              e.Error() == cardsys::E_TRADESTORE_DUPLICATE};
    }
}
