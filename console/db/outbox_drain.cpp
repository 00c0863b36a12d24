/*
 * Drains an outbox under its lock. DrainOutbox takes the lock, then Drain::Run walks the lines and
 * books each readable record through the caller's callback. Decide turns each outcome into
 * "leaves" or "stays", appending a refused record to the refused file before letting it leave. The
 * outbox is rewritten with only the staying lines every rewriteEvery departures and at the end.
 */
#include "outbox_drain.h"

#include <cerrno>

#include "error_trade_line_text.h"
#include "outbox_drain_lock.h"
#include "printf_text.h"

namespace {

class Drain {
  public:
    Drain(const TradeOutbox& outbox, const TradeOutbox& refused, const BookKeptRecord& book,
          const DrainOptions& options)
        : outbox_(outbox), refused_(refused), book_(book), options_(options) {}

    void Run(DrainResult& result) {
        OutboxContent content;
        if (auto failure = outbox_.Read(content)) {
            Say(Format("无法读取待入库文件 %s：%s", outbox_.Path().c_str(), failure->text.c_str()));
            result.failure = failure;
            return;
        }
        std::vector<std::string> kept;  // in the order of the file, before `next`
        size_t next = 0;
        int dropped = 0;  // since the last rewrite
        bool asking = true;
        while (next < content.lines.size()) {
            const std::string& line = content.lines[next++];
            // Once stop answers true, or the database has failed, asking stays false. Every later
            // line is then kept without a call to book_; unreadable lines are counted and kept
            // either way.
            if (asking && options_.stop && options_.stop())
                asking = false;
            const auto record = ParseErrorTradeLine(line);
            if (!record)
                ++result.counts.unreadable;
            const bool leaves =
                record && asking && Decide(*record, ErrorTradeLineLookup(line), result);
            if (result.databaseFailure)
                asking = false;
            if (!leaves) {
                kept.push_back(line);
                continue;
            }
            // With rewriteEvery 256, the 256th departure since the last rewrite triggers one. A
            // value of 1 or less rewrites after every departure.
            if (++dropped < options_.rewriteEvery)
                continue;
            // The next line is the first one the rewritten file holds after `kept`.
            std::vector<std::string> keep = kept;
            // Trace with rewriteEvery 2 and lines A B C D: A stays, B and C leave. After C, keep
            // is [A, D] and next becomes 1, which is D's place after the rewrite.
            keep.insert(keep.end(), content.lines.begin() + static_cast<long>(next),
                        content.lines.end());
            // After a failed rewrite, the drain stops and counts every line it meant to keep, the
            // unread ones included, as kept.
            if (!Rewrite(content, keep, result))
                return Finish(result, keep.size());
            next = kept.size();
            dropped = 0;
        }
        // A failure of this last rewrite is left in result.failure by Rewrite; the kept count is
        // reported regardless.
        if (dropped > 0)
            Rewrite(content, kept, result);
        Finish(result, kept.size());
    }

  private:
    void Say(const std::string& line) const {
        if (options_.say)
            options_.say(line);
    }

    // True when `record` is to leave the outbox.
    bool Decide(const ErrorTradeRecord& record, const std::optional<LineLookup>& lookup,
                DrainResult& result) {
        const BookingOutcome outcome = book_(record, lookup);
        switch (outcome.kind) {
            case BookingOutcome::Kind::Booked:
                ++result.counts.booked;
                return true;
            case BookingOutcome::Kind::AlreadyBooked:
                ++result.counts.alreadyBooked;
                return true;
            case BookingOutcome::Kind::Refused:
                // If the append fails, the record stays in the outbox. The message is said only
                // for the first such failure in a drain.
                if (auto failure = refused_.Append(record, OutcomeReason(outcome), lookup)) {
                    if (!refusedFailed_)
                        Say(Format("无法写入被拒记录文件 %s：%s，被拒的记录留在待入库文件中",
                                   refused_.Path().c_str(), failure->text.c_str()));
                    refusedFailed_ = true;
                    return false;
                }
                ++result.counts.refused;
                return true;
            case BookingOutcome::Kind::DatabaseFailed:
                break;
        }
        // Only the first database failure is said and recorded; each record meeting one stays.
        if (!result.databaseFailure) {
            const std::string reason = OutcomeReason(outcome);
            Say(Format("数据库无法入库：%s，其余记录留在待入库文件中", reason.c_str()));
            result.databaseFailure = reason;
        }
        return false;
    }

    bool Rewrite(OutboxContent& content, const std::vector<std::string>& keep,
                 DrainResult& result) {
        if (auto failure = outbox_.Rewrite(content, keep)) {
            Say(Format("无法重写待入库文件 %s：%s，已入库的记录下次算作已在库中",
                       outbox_.Path().c_str(), failure->text.c_str()));
            result.failure = failure;
            return false;
        }
        return true;
    }

    void Finish(DrainResult& result, size_t kept) { result.counts.kept = static_cast<int>(kept); }

    const TradeOutbox& outbox_;
    const TradeOutbox& refused_;
    const BookKeptRecord& book_;
    const DrainOptions& options_;
    bool refusedFailed_ = false;
};

}  // namespace

DrainResult DrainOutbox(const TradeOutbox& outbox, const TradeOutbox& refused,
                        const BookKeptRecord& book, const DrainOptions& options) {
    DrainResult result;
    OutboxDrainLock lock(outbox.Path());
    if (auto failure = lock.Take(options.lockWait)) {
        // lockInUse is set only for EWOULDBLOCK, when another drain held the lock through the
        // whole wait.
        result.lockInUse = failure->error == EWOULDBLOCK;
        if (options.say)
            options.say(failure->text);
        result.failure = failure;
        return result;
    }
    Drain(outbox, refused, book, options).Run(result);
    return result;
}
