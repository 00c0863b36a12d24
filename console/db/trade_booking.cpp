/*
 * Books one decoded trade record and sorts every failure code it meets. BookTrade refuses a record
 * the decoding marked, looks up the terminal's equipment number, writes two fields onto the
 * record, then saves it in one store transaction. The store's calls run in a try block, and any
 * COM error rolls back. FailureKind is derived from FailureReason, so kind and reason never
 * disagree, and OutcomeReason turns an outcome into words for a log line.
 */
#include "trade_booking.h"

#include <cctype>

#include "cardsys/trade_store_errors.h"
#include "database_presenter.h"
#include "db_failure_text.h"
#include "last_error.h"

namespace {

using Kind = BookingOutcome::Kind;
using Reason = BookingOutcome::Reason;
using Step = BookingOutcome::Step;

// Kind and reason come from the one code, so a code neither switch names becomes DatabaseFailed
// with ServerError.
BookingOutcome Failed(HRESULT hr, Step step, std::string text) {
    return {FailureKind(hr), FailureReason(hr), step, std::move(text)};
}

}  // namespace

// A duplicate gives None because the record is in the database already; FailureKind then turns
// None into AlreadyBooked.
Reason FailureReason(HRESULT hr) {
    switch (hr) {
        case cardsys::E_TRADESTORE_DUPLICATE:
            return Reason::None;
        case cardsys::E_TRADESTORE_UNKNOWN_CARD:
        case cardsys::E_TRADESTORE_NO_ACCOUNT:
            return Reason::NoAccount;
        case cardsys::E_TRADESTORE_BAD_FRAME:
        case cardsys::E_TRADESTORE_NOT_WRITTEN:
            return Reason::BadRecord;
        case DB_E_DATAERROR:
        case DISP_E_OVERFLOW:
        case DISP_E_TYPEMISMATCH:
            return Reason::OutOfRange;
        case cardsys::E_TRADESTORE_NOT_OPEN:
        case DB_E_CONNECTREFUSED:
        case DB_E_NOHOST:
        case DB_E_NODATABASE:
        case DB_E_NODRIVER:
        case DB_E_CANNOTCONNECT:
            return Reason::Unreachable;
        case DB_E_CONNECTIONLOST:
            return Reason::ConnectionLost;
        case DB_E_LOGINFAILED:
            return Reason::LoginFailed;
        case DB_E_CONNECTTIMEOUT:
        case DB_E_STATEMENTTIMEOUT:
        case DB_E_LOCKED:
            return Reason::TimedOut;
        default:
            return Reason::ServerError;
    }
}

std::string OutcomeReason(const BookingOutcome& outcome) {
    // BookTrade leaves the text empty for a missing equipment row, so a fixed sentence stands in;
    // a damaged record's text follows a fixed label.
    if (outcome.reason == Reason::NoEquipment)
        return "在指定的管理机、指定的串口号上未找到对应的设备编号";
    if (outcome.reason == Reason::Damaged)
        return "交易记录存在错误：" + outcome.text;
    // A driver's words may end in a line break; the sentence they go into goes on after them.
    std::string text = outcome.text;
    // The cast keeps isspace defined for bytes above 127, as in UTF-8 text; "timeout" followed by
    // CR LF becomes "timeout", and text of only blanks falls to the fixed phrase.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text.empty() ? std::string("入库失败") : text;
}

// Only the record-fault reasons are Refused; every other one, including ServerError from an
// unknown code, is DatabaseFailed.
Kind FailureKind(HRESULT hr) {
    switch (FailureReason(hr)) {
        case Reason::None:
            return Kind::AlreadyBooked;
        case Reason::Damaged:
        case Reason::NoEquipment:
        case Reason::NoAccount:
        case Reason::BadRecord:
        case Reason::OutOfRange:
            return Kind::Refused;
        default:
            return Kind::DatabaseFailed;
    }
}

// Attaching the store's connection object before Open makes the lookup and the save share one
// connection.
bool OpenBookingConnection(const ComPtr<ITradeStore>& store, CADODatabase& database,
                           const DbParams& params) {
    ComPtr<IUnknown> connection;
    store.Call(&ITradeStore::get_Connection, connection.Receive());
    database.AttachConnection(connection.get());
    // Holding the store's connection object, this opens the very connection it books on.
    return database.Open(SqlServerConnectionString(params));
}

BookingOutcome BookTrade(const ComPtr<ITradeStore>& store, EquipmentLookup& equipment,
                         const ComPtr<ITradeRecord>& record) {
    LONG status = 0, terminal = 0, type = 0;
    record.Call(&ITradeRecord::get_RecordStatus, &status);
    // A marked record is refused before any lookup, with step Record, and booking it again gives
    // the same answer.
    if (status != 0) {
        _bstr_t text;
        record.Call(&ITradeRecord::get_ErrorText, text.Receive());
        return {Kind::Refused, Reason::Damaged, Step::Record, text.utf8()};
    }
    record.Call(&ITradeRecord::get_TerminalNumber, &terminal);
    record.Call(&ITradeRecord::get_TradeType, &type);
    const EquipmentLookup::Result found = equipment.Find(terminal);
    switch (found.outcome) {
        case EquipmentLookup::Outcome::OpenFailed: {
            // A lookup that cannot run says nothing about the record, whatever its code.
            BookingOutcome failed = Failed(found.code, Step::Lookup, LastError::Text());
            // A lookup code that would refuse the record or call it booked becomes DatabaseFailed
            // with ServerError, keeping the text; DB_E_DATAERROR would otherwise give Refused and
            // OutOfRange. A DatabaseFailed code keeps its own reason, such as ConnectionLost.
            if (failed.kind != Kind::DatabaseFailed)
                failed = {Kind::DatabaseFailed, Reason::ServerError, Step::Lookup, failed.text};
            return failed;
        }
        case EquipmentLookup::Outcome::ReadFailed:
            // The row is there but its number is none a record can carry.
            return {Kind::Refused, Reason::OutOfRange, Step::Lookup, LastError::Text()};
        case EquipmentLookup::Outcome::Missing:
            // Only a non-goods record needs the row; a goods record goes on and is given 0.
            if (type != cardsys::kGoodsTradeType)
                return {Kind::Refused, Reason::NoEquipment, Step::Lookup, {}};
            break;
        case EquipmentLookup::Outcome::Found:
            break;
    }
    // A goods record stores no equipment number; the record object may be reused, so it is
    // cleared rather than left at the previous record's.
    record.Call(&ITradeRecord::put_EquipmentNumber,
                type == cardsys::kGoodsTradeType ? LONG{0} : found.number);
    record.Call(&ITradeRecord::put_OperatorNumber, LONG{-1});
    try {
        LONG level = 0;
        store.Call(&ITradeStore::BeginTrans, &level);
        store.Call(&ITradeStore::SaveRecord, record.get());
        store.Call(&ITradeStore::CommitTrans);
        return {};
    } catch (const _com_error& e) {
        try {
            // A rollback error is swallowed so that the outcome reports the save's failure rather
            // than the rollback's.
            store.Call(&ITradeStore::RollbackTrans);
        } catch (const _com_error&) {
            // A lost connection rolls back by itself; the failure says what happened.
        }
        // E_TRADESTORE_DUPLICATE here gives AlreadyBooked, so InDatabase() is true although this
        // call wrote nothing.
        return Failed(e.Error(), Step::Store, WithReason(e.Error(), e.ErrorMessage()));
    }
}
