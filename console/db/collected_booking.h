// Booking records as a collection takes them off a terminal: each one is in the database (booked
// now or before) before the terminal may drop it. One per line's thread; the bookings of all
// lines take turns, as one database takes them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cardsys/interfaces.h"
#include "db_params.h"
#include "runtime/comptr.h"

class CollectedTradeBooking {
  public:
    using Say = std::function<void(const std::string& line)>;
    // `turns` is shared by every booking of a run; `say` takes the lines of the log.
    CollectedTradeBooking(DbParams params, std::shared_ptr<std::mutex> turns, Say say);
    ~CollectedTradeBooking();

    // True when `record` is in the database now: booked here, or booked before (a repeated
    // record). Otherwise the reason is said and the record is to stay on the terminal. Opens
    // the database at the first record.
    bool Keep(const ComPtr<ITradeRecord>& record);

  private:
    struct Open;
    bool Opened();

    const DbParams params_;
    const std::shared_ptr<std::mutex> turns_;
    const Say say_;
    std::unique_ptr<Open> open_;
};
