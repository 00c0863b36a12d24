// vktm trades --db: each record collected is booked as it comes, through one booking run that
// every line shares, and the outbox left by earlier runs is booked before any line opens.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli_options.h"
#include "collect_metrics.h"
#include "collected_booking.h"
#include "lines_file.h"
#include "outbox_drain.h"
#include "terminal_actions.h"

// Keeps each record by booking it (or keeping it in the outbox or the refused file).
class DatabaseFace : public ActionFace {
  public:
    explicit DatabaseFace(CollectedTradeBooking& booking) : booking_(booking) {}
    int Collect(const std::string& output,
                const std::function<int(const Keep& keep)>& collect) override;

  private:
    CollectedTradeBooking& booking_;
};

// The equipment lookup values a line's records are booked with.
LineLookup LookupOfLine(const LineSpec& line, const DbParams& params);

// One `trades --db` run: its two files, the drain of the outbox and what every line booked.
class CollectIntoDatabase {
  public:
    using Say = std::function<void(const std::string& line)>;

    explicit CollectIntoDatabase(const CliOptions& options);

    // Books what the outbox holds; `stop` is asked before each record. A database found down
    // is not asked again in this run.
    void DrainFirst(const Say& say, std::function<bool()> stop);
    // The keeper of one line's records.
    std::unique_ptr<CollectedTradeBooking> ForLine(LineLookup lookup, Say say) const;
    // The line's records are all kept; `terminalsFailed` of its terminals stopped on a failure.
    void LineEnded(const std::string& line, const KeptCounts& counts, int terminalsFailed);

    // The run's closing line.
    std::string Summary() const;
    // Every record of the run and of the drain booked (or booked before).
    bool AllBooked() const;
    // Writes the metrics file when one is named; false, said on standard error, when it
    // cannot be written.
    bool Finish(double seconds);

  private:
    const std::string metricsFile_;
    std::shared_ptr<CollectedBookingRun> run_;
    DrainResult drained_;
    mutable std::mutex mutex_;
    std::map<std::string, LineCollectFigures> lines_;
    std::vector<std::string> order_;  // the lines in the order they ended
};
