/*
 * Carries out vktm trades --db: one CollectedBookingRun, made from the options' database
 * parameters and the outbox and refused paths, is shared by the drain and by every line's
 * CollectedTradeBooking. DrainFirst books what the outbox already holds and keeps its result in
 * drained_, and then each line's counts are summed by LineEnded under a mutex. At the end,
 * Summary, AllBooked and Finish read the run's counts and the drain's result. Finish also writes
 * the per-line figures and what is still in the outbox into the metrics file.
 */
#include "cli_booking.h"

#include <cstdio>

#include "outbox_summary.h"
#include "outbox_to_database.h"
#include "printf_text.h"
#include "runtime/com.h"
#include "state_files.h"
#include "translated.h"

int DatabaseFace::Collect(const std::string&, const std::function<int(const Keep& keep)>& collect) {
    // The record's lines went to the view as it came; the database (or a file) keeps it.
    return collect([&](const ComPtr<ITradeRecord>& record) { return booking_.Keep(record); });
}

// A line of the lines file may name its own manager and equipment port.
LineLookup LookupOfLine(const LineSpec& line, const DbParams& params) {
    return LineLookup::Of(params, line.manager, line.equipmentPort);
}

CollectIntoDatabase::CollectIntoDatabase(const CliOptions& o)
    : metricsFile_(o.metricsFile.value_or("")) {
    // Only the default files need the state folder; a failure shows when a file is written.
    if (!o.outboxFile || !o.refusedFile)
        MakeStateFolder();
    // One run object serves the drain and every line's booking, and the default paths fill in
    // whichever file was not named.
    run_ = std::make_shared<CollectedBookingRun>(o.db, o.outboxFile.value_or(DefaultOutboxPath()),
                                                 o.refusedFile.value_or(DefaultRefusedPath()));
}

void CollectIntoDatabase::DrainFirst(const Say& say, std::function<bool()> stop) {
    DrainOptions options;
    options.stop = std::move(stop);
    options.say = say;  // the database's first failure, the lock in use, files that failed
    // The drain's own thread may not have the component runtime yet.
    const bool initialised = SUCCEEDED(CoInitialize(nullptr));
    // The result is kept for AllBooked and Finish; RunLines calls this before any line runs, so
    // old records are booked ahead of new ones.
    drained_ = DrainOutboxIntoDatabase(run_->Params(), run_->Outbox(), run_->Refused(), options);
    // CoUninitialize must only pair a CoInitialize that succeeded; a failed call is not undone.
    if (initialised)
        CoUninitialize();
    // The failure is handed to the shared run, so the lines' bookings start out knowing the
    // database was found down.
    if (drained_.databaseFailure)
        run_->DatabaseFailedBefore(*drained_.databaseFailure);
    const DrainCounts& c = drained_.counts;
    // Nothing is said when every count is zero, for example when the outbox was empty.
    if (c.booked + c.alreadyBooked + c.refused + c.kept > 0)
        say(
            Format("待入库文件 %s：成功入库 %d 条，已在库中 %d 条，移入被拒记录文件 %d 条，"
                   "仍待入库 %d 条。",
                   run_->Outbox().Path().c_str(), c.booked, c.alreadyBooked, c.refused, c.kept));
}

std::unique_ptr<CollectedTradeBooking> CollectIntoDatabase::ForLine(LineLookup lookup,
                                                                    Say say) const {
    return std::make_unique<CollectedTradeBooking>(run_, lookup, std::move(say));
}

void CollectIntoDatabase::LineEnded(const std::string& line, const KeptCounts& counts,
                                    int terminalsFailed) {
    const std::lock_guard lock(mutex_);
    // try_emplace adds a default entry only the first time a line name ends, and order_ records
    // that moment; later calls for the same line (the line work's destructor, then RunLines with
    // its failures) add onto the same entry.
    auto [at, added] = lines_.try_emplace(line);
    if (added)
        order_.push_back(line);
    LineCollectFigures& f = at->second;
    f.line = line;
    f.booked += counts.booked;
    f.alreadyBooked += counts.alreadyBooked;
    f.refused += counts.refused;
    f.toOutbox += counts.toOutbox;
    f.leftOnTerminals += counts.leftOnTerminal;
    f.terminalsFailed += terminalsFailed;
}

std::string CollectIntoDatabase::Summary() const {
    return run_->Counts().Text("采集入库结束");
}

bool CollectIntoDatabase::AllBooked() const {
    // The drain counts as complete only when the database never failed, nothing went to the
    // refused file, and any other failure was just the lock being in use.
    const bool drainedAll = !drained_.databaseFailure && drained_.counts.refused == 0 &&
                            (!drained_.failure || drained_.lockInUse);
    return drainedAll && run_->Counts().AllBooked();
}

bool CollectIntoDatabase::Finish(double seconds) {
    if (metricsFile_.empty())
        return true;
    CollectRunFigures figures;
    figures.drained = drained_.counts;
    {
        // The per-line figures are copied under the same mutex LineEnded takes, in the order the
        // lines first ended.
        const std::lock_guard lock(mutex_);
        for (const std::string& line : order_)
            figures.lines.push_back(lines_.at(line));
    }
    OutboxContent content;
    // Read returns a failure or nothing; only a readable outbox fills in the waiting count and the
    // oldest trade.
    if (!run_->Outbox().Read(content)) {
        const OutboxSummary waiting = SummariseOutbox(content);
        figures.outboxRecords = waiting.records;
        figures.outboxOldest = waiting.oldest;
    }
    figures.runSeconds = seconds;
    figures.finished = std::time(nullptr);
    bool failed = false;
    for (const auto& line : figures.lines)
        failed = failed || line.terminalsFailed > 0;
    // The run booked everything only when every record was booked, no terminal of any line failed,
    // and no record was left waiting in the outbox.
    figures.bookedEverything = AllBooked() && !failed && figures.outboxRecords == 0;
    // A returned failure text means the metrics file was not written; the false result then makes
    // RunLines exit with 1.
    if (const auto failure = WriteCollectMetrics(metricsFile_, figures)) {
        std::fprintf(stderr, _("vktm: cannot write the metrics file %s: %s\n"),
                     metricsFile_.c_str(), failure->c_str());
        return false;
    }
    return true;
}
