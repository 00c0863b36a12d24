// Booking records as a collection takes them off a terminal. The terminal may drop a record
// once it is kept: booked now or before, or on the disk in one of the run's two files, the
// refused file when the database refuses the record itself and the outbox when the database
// fails. One keeper per line's thread; the keepers of a run share its CollectedBookingRun, so
// that their bookings take turns, as one database takes them, and after the database's first
// failure no line asks it again in that run.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cardsys/interfaces.h"
#include "db_params.h"
#include "line_lookup.h"
#include "runtime/comptr.h"
#include "trade_booking.h"
#include "trade_outbox.h"

// What keepers did with the records they were given.
struct KeptCounts {
    int booked = 0;
    int alreadyBooked = 0;   // booked before: a repeated record
    int refused = 0;         // in the refused file
    int toOutbox = 0;        // in the outbox
    int leftOnTerminal = 0;  // kept nowhere: the terminal still holds them

    KeptCounts& operator+=(const KeptCounts& other);
    // Every record met is in the books.
    bool AllBooked() const { return refused + toOutbox + leftOnTerminal == 0; }
    // "<head>：成功入库 N 条，已在库中 N 条，被拒 N 条，存入待入库文件 N 条，留在终端上 N 条。"
    std::string Text(const char* head) const;
};

// What the keepers of one run share: the database, the two files, the turns and whether the
// database has failed.
class CollectedBookingRun {
  public:
    CollectedBookingRun(DbParams params, std::string outboxPath, std::string refusedPath);

    // The database failed before the keepers began (the outbox's drain found it so, and said
    // so): they go straight to the outbox and say nothing more about it.
    void DatabaseFailedBefore(std::string reason);
    // Its first failure in this run; none while it books.
    std::optional<std::string> DatabaseFailure() const;
    // What all keepers of the run did so far.
    KeptCounts Counts() const;

    const DbParams& Params() const { return params_; }
    const TradeOutbox& Outbox() const { return outbox_; }
    const TradeOutbox& Refused() const { return refused_; }

  private:
    friend class CollectedTradeBooking;

    const DbParams params_;
    const TradeOutbox outbox_;
    const TradeOutbox refused_;
    mutable std::mutex turns_;  // guards the members below and every keeper's booking
    std::optional<std::string> failure_;
    KeptCounts counts_;
};

class CollectedTradeBooking {
  public:
    using Say = std::function<void(const std::string& line)>;
    // Books the records of one line, its equipment rows found on `lookup`; `say` takes the
    // lines of the log.
    CollectedTradeBooking(std::shared_ptr<CollectedBookingRun> run, LineLookup lookup, Say say);
    ~CollectedTradeBooking();
    CollectedTradeBooking(const CollectedTradeBooking&) = delete;
    CollectedTradeBooking& operator=(const CollectedTradeBooking&) = delete;

    // True when the terminal may drop `record`: booked, booked before, or on the disk in the
    // refused file or the outbox. False, with the reason said, when the file it needed could
    // not take it: the record stays on the terminal. One line per record; the database's
    // first failure is said once for the whole run. Opens the database at the first record.
    bool Keep(const ComPtr<ITradeRecord>& record);

    // This keeper's records; read when its line no longer collects.
    const KeptCounts& Counts() const { return counts_; }

  private:
    struct Open;
    // The database's failure when it cannot be asked (not opened, or a component missing).
    BookingOutcome Book(const ComPtr<ITradeRecord>& record);
    bool KeepIn(const TradeOutbox& file, const char* name, const ComPtr<ITradeRecord>& record,
                const std::string& reason);
    void Count(int KeptCounts::*which);

    const std::shared_ptr<CollectedBookingRun> run_;
    const LineLookup lookup_;
    const Say say_;
    std::unique_ptr<Open> open_;
    KeptCounts counts_;
};
