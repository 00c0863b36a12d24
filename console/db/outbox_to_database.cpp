/*
 * Drains the outbox into the card-system database by giving DrainOutbox a callable that books one
 * record per call. OutboxBooking makes the components and the connection on the first record and
 * keeps them for the rest of the drain. Each record's bytes are put into a frame, decoded into a
 * trade record by the terminal protocol, then booked with BookTrade. Equipment lookups are cached
 * per LineLookup. A failed open leaves open_ empty, so the next record tries again.
 */
#include "outbox_to_database.h"

#include <map>

#include "ado_database.h"
#include "equipment_lookup.h"
#include "last_error.h"
#include "terminal_protocol.h"
#include "trade_booking.h"

namespace {

using Kind = BookingOutcome::Kind;
using Reason = BookingOutcome::Reason;
using Step = BookingOutcome::Step;

// Capacity given to InitFrame before each record's bytes are put.
constexpr int kFrameCapacity = 64;

class OutboxBooking {
  public:
    // params_ is held by reference, so params must outlive the booking; defaults_ is the lookup
    // used for a line that carries none.
    explicit OutboxBooking(const DbParams& params)
        : params_(params), defaults_(LineLookup::Of(params)) {}

    BookingOutcome operator()(const ErrorTradeRecord& bytes,
                              const std::optional<LineLookup>& lookup) {
        // A _com_error from making components, framing or booking becomes a DatabaseFailed outcome
        // instead of escaping into DrainOutbox.
        try {
            if (!open_ && !Open())
                return {Kind::DatabaseFailed, Reason::Unreachable, Step::Store, LastError::Text()};
            // The frame is reinitialised for every record so no bytes of the previous one come
            // before the new ones.
            open_->frame.Call(&IFrame::InitFrame, kFrameCapacity);
            for (BYTE b : bytes)
                open_->frame.Call(&IFrame::PutData, _variant_t::Of(VT_UI1, b));
            // An undecodable record is Refused at the Record step, not counted as a database
            // failure.
            if (!open_->protocol.DecodeTradeRecord(open_->record.get(), open_->frame.get()))
                return {Kind::Refused, Reason::BadRecord, Step::Record, "读取消费记录失败"};
            return BookTrade(open_->store, Equipment(lookup.value_or(defaults_)), open_->record);
        } catch (const _com_error& e) {
            // A component that cannot be made says nothing about the record.
            return {Kind::DatabaseFailed, Reason::ServerError, Step::Store, e.ErrorMessage()};
        }
    }

  private:
    // Built as one unit, so open_ is either fully set or null.
    struct Opened {
        CTerminalProtocol protocol;
        ComPtr<ITradeRecord> record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        ComPtr<IFrame> frame = ComPtr<IFrame>::Create(CLSID_Frame);
        ComPtr<ITradeStore> store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        CADODatabase database;
        // One per lookup the lines carry; each answer is remembered, as a file import does.
        std::map<LineLookup, EquipmentLookup> equipment;
    };

    // Builds into a temporary and sets open_ only on success; on failure the reason is left in
    // LastError for the caller's outcome.
    bool Open() {
        auto opened = std::make_unique<Opened>();
        if (!OpenBookingConnection(opened->store, opened->database, params_))
            return false;
        open_ = std::move(opened);
        return true;
    }

    // try_emplace constructs an EquipmentLookup only the first time a lookup is seen; later
    // records of that line reuse it and its remembered answers.
    EquipmentLookup& Equipment(const LineLookup& lookup) {
        return open_->equipment
            .try_emplace(lookup, open_->database, EquipmentLookup::OnLine(lookup),
                         EquipmentLookup::Answers::Remembered)
            .first->second;
    }

    const DbParams& params_;
    const LineLookup defaults_;
    std::unique_ptr<Opened> open_;
};

}  // namespace

DrainResult DrainOutboxIntoDatabase(const DbParams& params, const TradeOutbox& outbox,
                                    const TradeOutbox& refused, const DrainOptions& options) {
    OutboxBooking booking(params);
    return DrainOutbox(
        outbox, refused,
        [&](const ErrorTradeRecord& record, const std::optional<LineLookup>& lookup) {
            return booking(record, lookup);
        },
        options);
}
