// Booking what the outbox holds into the card-system database, for a collection run before it
// opens any line and for the window's 重新入库: each line's record decoded as errors-import
// decodes it and booked as collection books it, on the line's own lookup values (the
// parameters' for a line that carries none). The database is opened at the first record, so
// that an empty outbox needs none.
#pragma once

#include "db_params.h"
#include "outbox_drain.h"

DrainResult DrainOutboxIntoDatabase(const DbParams& params, const TradeOutbox& outbox,
                                    const TradeOutbox& refused, const DrainOptions& options = {});
