/*
 * Runs one action across every line of the lines file, with one CliLineWork per line built by the
 * LinesRun factory, so each line has its own view, operations, faces and database presenter. For
 * trades --db, one CollectIntoDatabase is shared by all lines. It drains the outbox inside the
 * watched run before the lines start, hands each line its keeper, and sums each line's counts and
 * failures as lines end. Afterwards, each line's tally becomes a summary line, totals are added up
 * over the lines that ran, and the exit status comes from the stop, the line errors, the failures
 * and the bookings.
 */
#include "cli_lines.h"

#include <memory>
#include <optional>

#include "address_list.h"
#include "cli_booking.h"
#include "database_presenter.h"
#include "field_values.h"
#include "interrupt_watch.h"
#include "line_scan.h"
#include "lines_run.h"
#include "messages_to_log.h"
#include "translated.h"

namespace {

// The fields every row of one terminal carries: the line's name and the terminal's address.
std::vector<ResultField> Where(const LineSpec& line, int addr) {
    return {{"line", line.name}, {"addr", static_cast<int64_t>(addr)}};
}

// One line's operations on its session, and the faces vktm's actions use over them, writing through
// a view that names the line (and the terminal) in every row and line.
class CliLineWork : public LineWork {
  public:
    // Members are built in declaration order, and each one uses those before it: the view labels
    // rows with the line's name, messages and operations write through the view, the faces sit on
    // the operations, and the context gathers them all.
    CliLineWork(const CliOptions& o, const CliAction& action, RunOutput& output,
                const LineSpec& line, const LinkSettings& settings, LinkSession& session,
                CollectIntoDatabase* books)
        : books_(books),
          action_(action),
          line_(line),
          view_(output, {{"line", line.name}}, line.name + ": "),
          messages_(view_),
          ops_(settings, view_, session),
          face_(ops_, view_),
          database_(ops_, messages_),
          context_{{ops_, face_, o.scanWaitMs, line.addresses}, database_, o.db, view_, nullptr} {
        // Results the operations produce go to this line's view.
        ops_.SetResultSink(&view_);
        if (books_) {
            // The keeper is made in the body because booking_ is declared after context_; its
            // messages go to the line's view.
            booking_ = books_->ForLine(LookupOfLine(line, o.db),
                                       [this](const std::string& text) { view_.Append(text); });
            context_.booking = booking_.get();
        }
    }
    ~CliLineWork() override {
        // The line's booked counts are added when its work is destroyed, with no failed terminals;
        // RunLines adds the failures later with empty counts, and LineEnded sums both calls.
        if (books_)
            books_->LineEnded(line_.name, booking_->Counts(), 0);
    }

    TerminalOperations& Operations() override { return ops_; }
    void AtTerminal(int address) override {
        // From here on, rows carry the address and text lines start with, for example, "north 5: "
        // for terminal 5 of line north.
        view_.SetWhere(Where(line_, address), line_.name + " " + std::to_string(address) + ": ");
    }
    void Begin(const std::string& step, bool streaming) override { view_.Begin(step, streaming); }
    void End(bool done) override { view_.End(done); }
    int RunAction() override { return action_.run(context_); }

  private:
    CollectIntoDatabase* const books_;
    const CliAction& action_;
    const LineSpec& line_;
    ActionView view_;
    MessagesToLog messages_;
    TerminalOperations ops_;
    CliFace face_;
    CDatabasePresenter database_;
    CliContext context_;
    std::unique_ptr<CollectedTradeBooking> booking_;  // trades --db: this line's keeper
};

// "N failed (addresses 3,7-9)" from `format` ("%zu failed"); the addresses only when there
// are any.
std::string Count(const std::vector<int>& addresses, const char* format) {
    // For example, three failed addresses with "%zu failed" give "3 failed", followed by the list
    // of addresses.
    std::string text = TextFormat(format, addresses.size());
    if (!addresses.empty())
        text += TextFormat(_(" (addresses %s)"), AddressListText(addresses).c_str());
    return text;
}

// After a stop every line also says what was interrupted and what was not reached.
std::string Summary(const LineSpec& line, const LineTally& t, bool stopped) {
    // A line that could not run reports only its error.
    if (!t.error.empty())
        return TextFormat(_("line %s: not run: %s\n"), line.name.c_str(), t.error.c_str());
    std::string text =
        TextFormat(_("line %s: %d terminals, %d done, "), line.name.c_str(), t.terminals, t.done) +
        Count(t.failed, _("%zu failed"));
    // Interrupted and not-reached counts only mean something after a stop, so they are left out
    // otherwise.
    if (stopped)
        text += _(", ") + Count(t.interrupted, _("%zu interrupted")) + _(", ") +
                Count(t.notReached, _("%zu not reached"));
    return text + "\n";
}

}  // namespace

std::vector<LineSpec> ReadLines(const CliOptions& o) {
    try {
        // The value of --tcp-port, read as an integer, goes to the loader along with the file.
        return LoadLinesFile(*o.linesFile, IntArgument(o.tcpPort, "--tcp-port"));
    } catch (const LinesFileError& e) {
        // The file's name is put in front of the loader's message, so the usage error names it.
        throw UsageError(*o.linesFile + ": " + e.what());
    }
}

int RunLines(const CliOptions& o, const CliAction& action, const std::vector<LineSpec>& lines,
             TracedSessions& traced) {
    // The CSV columns: the state poll, plus the action's own column when the action has a step to
    // run.
    std::vector<std::string> names{"state"};
    if (action.run)
        names.push_back(action.name);
    RunOutput output(o.format, stdout, stderr, CsvColumns(names, true));
    // For text output the closing summary goes to standard output with the rows; other formats
    // keep standard output for rows alone and send the summary to standard error.
    FILE* to = o.format == OutputFormat::Text ? stdout : stderr;
    // trades --db: every line books through one run, after the outbox.
    std::optional<CollectIntoDatabase> books;
    if (action.booksRecords)
        books.emplace(o);
    LinesPlan plan{lines, DialogInt(o.baud), trelkon::FormatLineOptions(o.line)};
    plan.traced = &traced;
    LinesRun run(
        std::move(plan),
        LinesAction{action.name, action.run != nullptr, action.streaming, action.wholeLine},
        [&](const LineSpec& line, const LinkSettings& settings, LinkSession& session) {
            return std::make_unique<CliLineWork>(o, action, output, line, settings, session,
                                                 books ? &*books : nullptr);
        });
    std::vector<LineTally> tallies;
    // The drain runs inside the watched body, so a stop during it ends it too: its stop check asks
    // the same run that the second callback stops.
    const WatchedRun ran = RunWatched(
        [&] {
            if (books)
                books->DrainFirst([&](const std::string& line) { output.Write(to, line + "\n"); },
                                  [&] { return run.Stopped(); });
            tallies = run.Run();
        },
        [&] { run.Stop(); });
    const bool stopped = ran.stopped;
    const double seconds = ran.seconds;
    int terminals = 0, done = 0, failed = 0, interrupted = 0, notReached = 0;
    bool allRan = true;
    std::string text;
    // tallies[i] is taken as line i's tally; a line with an error is left out of the totals and
    // marks the run as not fully run.
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineTally& t = tallies[i];
        text += Summary(lines[i], t, stopped);
        if (!t.error.empty()) {
            allRan = false;
            continue;
        }
        terminals += t.terminals;
        done += t.done;
        failed += static_cast<int>(t.failed.size());
        interrupted += static_cast<int>(t.interrupted.size());
        notReached += static_cast<int>(t.notReached.size());
    }
    text += TextFormat(_("all %zu lines: %d terminals, %d done, %d failed"), lines.size(),
                       terminals, done, failed);
    if (stopped)
        text += TextFormat(_(", %d interrupted, %d not reached"), interrupted, notReached);
    text += TextFormat(_(", %.1f s\n"), seconds);
    bool booked = true;
    if (books) {
        // Each line's failed terminals are added with empty counts, because its booked counts were
        // already added by its line work.
        for (size_t i = 0; i < lines.size(); ++i)
            books->LineEnded(lines[i].name, {}, static_cast<int>(tallies[i].failed.size()));
        text += books->Summary() + "\n";
    }
    output.Write(to, text);
    // Finish writes the metrics first; AllBooked is only asked when that succeeded.
    if (books)
        booked = books->Finish(seconds) && books->AllBooked();
    // A stop decides the status ahead of every other outcome, but only after the summary and the
    // metrics are written.
    if (stopped)
        return kInterrupted;
    // For example, every line ran with 0 failed and everything booked gives 0; a single failed
    // terminal gives 1.
    return allRan && failed == 0 && booked ? 0 : 1;
}
