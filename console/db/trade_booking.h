// One decoded trade record booked into the card-system database: the terminal's equipment
// number looked up, the two fields only the console writes, one transaction. The outcome tells a
// record that is in the database now from one that is not, and then whether the record is at
// fault (booking it again gives the same answer) or the database is (a later booking may work).
#pragma once

#include <string>

#include "ado_database.h"
#include "cardsys/interfaces.h"
#include "db_params.h"
#include "equipment_lookup.h"
#include "runtime/comptr.h"

struct BookingOutcome {
    enum class Kind { Booked, AlreadyBooked, Refused, DatabaseFailed };
    enum class Reason {
        None,
        // Refused: the record's own fault.
        Damaged,      // the decoding marked it (checksum, impossible date)
        NoEquipment,  // no equipment row for its terminal
        NoAccount,    // its card has no (valid) account
        BadRecord,    // the store cannot take its data, or wrote no row for it
        OutOfRange,   // a value the database or the equipment row cannot hold
        // DatabaseFailed: nothing said about the record.
        Unreachable,
        ConnectionLost,
        LoginFailed,
        TimedOut,
        ServerError,
    };
    // Where it ended: the callers word a lookup that could not run apart from a failed store.
    enum class Step { Record, Lookup, Store };

    Kind kind = Kind::Booked;
    Reason reason = Reason::None;
    Step step = Step::Store;
    // The decoding's, the lookup's (LastError) or the store's description; empty when booked
    // and for a missing equipment row.
    std::string text;

    bool InDatabase() const { return kind == Kind::Booked || kind == Kind::AlreadyBooked; }
};

// Opens the connection `store` books on with the parameters, through `database`; false with
// the LastError text (and the code in `database`) when it cannot.
bool OpenBookingConnection(const ComPtr<ITradeStore>& store, CADODatabase& database,
                           const DbParams& params);

// Books `record` through `store`, its equipment number found by `equipment` on the same
// connection; a goods record needs no equipment row and carries no number. Rolls back whatever
// did not commit.
BookingOutcome BookTrade(const ComPtr<ITradeStore>& store, EquipmentLookup& equipment,
                         const ComPtr<ITradeRecord>& record);

// Why a record is not booked, in words for a log line or a kept file's reason: the outcome's
// text, or for a missing equipment row (which has none) what the lookup did not find.
std::string OutcomeReason(const BookingOutcome& outcome);

// What a failure code of the database or the store says: the record refused, the database
// failed (the default: only a code that names the record refuses it), or booked before.
BookingOutcome::Kind FailureKind(HRESULT hr);
BookingOutcome::Reason FailureReason(HRESULT hr);
