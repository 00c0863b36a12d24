/*
 * Keeps each record a terminal hands over, trying the database first and falling back to the
 * refused file or the outbox. Keep holds the run's mutex for the whole record, so bookings from
 * all line threads go one at a time. Book opens this keeper's connection and equipment lookup at
 * its first record. The first DatabaseFailed outcome is stored in the run; after it, every keeper
 * of the run sends records straight to the outbox without calling the database. Each counted
 * record adds to both the keeper's counts and the run's.
 */
#include "collected_booking.h"

#include <algorithm>
#include <cerrno>

#include "ado_database.h"
#include "equipment_lookup.h"
#include "last_error.h"
#include "printf_text.h"

namespace {

using Kind = BookingOutcome::Kind;

constexpr char kOutboxName[] = "待入库文件";
constexpr char kRefusedName[] = "被拒记录文件";

// The record's 27 bytes as the terminal sent them; none for a record never decoded.
std::optional<ErrorTradeRecord> RecordBytes(const ComPtr<ITradeRecord>& record) {
    // Gives none both when the record lacks the value interface and when GetRecordValue answers
    // anything but S_OK.
    const auto kept = record.As<ITradeRecordValue>();
    cardsys::TradeRecordData value;
    if (!kept || kept.Call(&ITradeRecordValue::GetRecordValue, &value) != S_OK)
        return std::nullopt;
    ErrorTradeRecord bytes{};
    std::copy(value.bytes.begin(), value.bytes.end(), bytes.begin());
    return bytes;
}

// A reason that ends its sentence, made a clause of a longer one.
std::string Clause(std::string text) {
    // Strips one trailing full stop so the reason can sit mid-sentence: "X。" becomes "X", and text
    // without one is unchanged.
    constexpr std::string_view kFullStop = "。";
    if (text.ends_with(kFullStop))
        text.resize(text.size() - kFullStop.size());
    return text;
}

// Every failure made here is reported as unreachable at the store step, whatever its text says.
BookingOutcome DatabaseFailed(std::string text) {
    return {Kind::DatabaseFailed, BookingOutcome::Reason::Unreachable, BookingOutcome::Step::Store,
            std::move(text)};
}

}  // namespace

KeptCounts& KeptCounts::operator+=(const KeptCounts& other) {
    booked += other.booked;
    alreadyBooked += other.alreadyBooked;
    refused += other.refused;
    toOutbox += other.toOutbox;
    leftOnTerminal += other.leftOnTerminal;
    return *this;
}

std::string KeptCounts::Text(const char* head) const {
    return Format(
        "%s：成功入库 %d 条，已在库中 %d 条，被拒 %d 条，存入待入库文件 %d 条，"
        "留在终端上 %d 条。",
        head, booked, alreadyBooked, refused, toOutbox, leftOnTerminal);
}

CollectedBookingRun::CollectedBookingRun(DbParams params, std::string outboxPath,
                                         std::string refusedPath)
    : params_(std::move(params)),
      outbox_(std::move(outboxPath)),
      refused_(std::move(refusedPath)) {}

void CollectedBookingRun::DatabaseFailedBefore(std::string reason) {
    const std::lock_guard lock(turns_);
    // Only the first reason is kept; a later call does not overwrite it.
    if (!failure_)
        failure_ = std::move(reason);
}

std::optional<std::string> CollectedBookingRun::DatabaseFailure() const {
    const std::lock_guard lock(turns_);
    return failure_;
}

KeptCounts CollectedBookingRun::Counts() const {
    const std::lock_guard lock(turns_);
    return counts_;
}

struct CollectedTradeBooking::Open {
    ComPtr<ITradeStore> store;
    CADODatabase database;
    std::optional<EquipmentLookup> equipment;
};

CollectedTradeBooking::CollectedTradeBooking(std::shared_ptr<CollectedBookingRun> run,
                                             LineLookup lookup, Say say)
    : run_(std::move(run)), lookup_(lookup), say_(std::move(say)) {}

CollectedTradeBooking::~CollectedTradeBooking() {
    if (open_) {
        // Releasing the connection takes the run's lock, the same turn a booking takes.
        const std::lock_guard lock(run_->turns_);
        open_.reset();
    }
}

BookingOutcome CollectedTradeBooking::Book(const ComPtr<ITradeRecord>& record) {
    try {
        // The connection is opened lazily. If opening fails, open_ stays empty, but Keep then
        // stores the run's failure, so Book is not called again in this run.
        if (!open_) {
            auto open = std::make_unique<Open>();
            open->store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
            if (!OpenBookingConnection(open->store, open->database, run_->params_))
                return DatabaseFailed(LastError::Text());
            open->equipment.emplace(open->database, EquipmentLookup::OnLine(lookup_),
                                    EquipmentLookup::Answers::Remembered);
            open_ = std::move(open);
        }
        return BookTrade(open_->store, *open_->equipment, record);
    } catch (const _com_error& e) {
        return DatabaseFailed(e.ErrorMessage());
    }
}

// Callers hold the run's lock, which also guards run_->counts_.
void CollectedTradeBooking::Count(int KeptCounts::*which) {
    ++(counts_.*which);
    ++(run_->counts_.*which);
}

bool CollectedTradeBooking::KeepIn(const TradeOutbox& file, const char* name,
                                   const ComPtr<ITradeRecord>& record, const std::string& reason) {
    const auto bytes = RecordBytes(record);
    // A record without raw bytes cannot be written, so it is treated as a file failure with EINVAL
    // and stays on the terminal.
    const auto failure = bytes ? file.Append(*bytes, reason, lookup_)
                               : std::optional<RecordFileFailure>(
                                     RecordFileFailure{EINVAL, "交易记录没有原始数据", 0});
    if (failure) {
        say_(Format("写入%s %s 失败：%s，该记录留在终端上。", name, file.Path().c_str(),
                    failure->text.c_str()));
        Count(&KeptCounts::leftOnTerminal);
        return false;
    }
    return true;
}

bool CollectedTradeBooking::Keep(const ComPtr<ITradeRecord>& record) {
    const std::lock_guard lock(run_->turns_);
    // Skipped once any keeper of the run has met a database failure, so the record goes straight
    // to the outbox below.
    if (!run_->failure_) {
        const BookingOutcome outcome = Book(record);
        switch (outcome.kind) {
            case Kind::Booked:
                say_("成功入库");
                Count(&KeptCounts::booked);
                return true;
            case Kind::AlreadyBooked:
                // Booked before (an acknowledgement that never reached the terminal): not lost.
                say_("入库失败：" + outcome.text);
                Count(&KeptCounts::alreadyBooked);
                return true;
            case Kind::Refused: {
                // The record's own fault: booking it again would not help, and the terminal's
                // later records are not to wait behind it.
                const std::string why = OutcomeReason(outcome);
                if (!KeepIn(run_->refused_, kRefusedName, record, why))
                    return false;
                say_(Format("数据库拒收：%s，已存入%s：%s", Clause(why).c_str(), kRefusedName,
                            run_->refused_.Path().c_str()));
                Count(&KeptCounts::refused);
                return true;
            }
            // Stores the reason for the whole run and says it this once. The break falls through
            // to the outbox write, where failure_ is now set.
            case Kind::DatabaseFailed:
                run_->failure_ = OutcomeReason(outcome);
                say_(Format("数据库无法入库：%s。本次不再连接数据库，记录存入%s：%s",
                            Clause(*run_->failure_).c_str(), kOutboxName,
                            run_->outbox_.Path().c_str()));
                break;
        }
    }
    // Reached only with failure_ set, either earlier in the run or just above, so the dereference
    // always has a value.
    if (!KeepIn(run_->outbox_, kOutboxName, record, *run_->failure_))
        return false;
    say_(Format("已存入%s：%s", kOutboxName, run_->outbox_.Path().c_str()));
    Count(&KeptCounts::toOutbox);
    return true;
}
