// vktm: every operator action of the test console from the command line. Standard output gets
// exactly the lines the window's log box would get; messages about the command line itself go
// to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>

#include "batch_lines.h"
#include "cli_actions.h"
#include "cli_booking.h"
#include "cli_lines.h"
#include "cli_options.h"
#include "cli_outbox.h"
#include "cli_settings.h"
#include "cli_survey.h"
#include "database_presenter.h"
#include "messages_to_log.h"
#include "raise_file_limit.h"
#include "result_output.h"
#include "runtime/com.h"
#include "runtime/interrupt.h"
#include "shown_text.h"
#include "traced_sessions.h"
#include "traffic_tap.h"
#include "translated.h"
#include "user_language.h"
#include "vktm_version.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;  // as a shell reports a run stopped by Ctrl-C

// The operations a SIGINT or SIGTERM cancels; their cancel flag is a lock-free atomic, safe in
// a handler.
TerminalOperations* interruptible = nullptr;
static_assert(std::atomic<bool>::is_always_lock_free);

void OnInterrupt(int) {
    // The next signal of either kind ends vktm at once.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGINT, &fallback, nullptr);
    sigaction(SIGTERM, &fallback, nullptr);
    RequestInterrupt();
    if (interruptible)
        interruptible->Cancel();
}

// --trace: the link's line for each byte group with its meaning beside it, one write per line
// so that the lines of several links stay whole. The context is the run's TracedSessions.
void TraceWithMeaning(const TrelkonTraceEvent* event, void* context) {
    static std::mutex mutex;
    static std::map<const void*, TrafficDecoder> decoders;  // one per link object
    const bool silenceExpected = static_cast<TracedSessions*>(context)->SilenceExpectedHere();
    std::lock_guard lock(mutex);
    const TrafficMeaning m = decoders[event->link].Decode(GroupFromEvent(*event, silenceExpected));
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%9.3f ", event->seconds);
    std::string line = stamp + std::string(event->text);
    line.resize(std::max<size_t>(line.size() + 2, 50), ' ');
    line += (m.fault ? "故障：" : "") + m.text + "\n";
    // Dropped when stderr cannot take it: the trace must never change what the link does.
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

// SIGINT or SIGTERM stops a download between two blocks, a collection after the exchange in
// hand, and ends the run; a second one ends vktm at once.
class InterruptCancels {
  public:
    explicit InterruptCancels(TerminalOperations& ops) {
        interruptible = &ops;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        sigaction(SIGINT, &action, &previousInt_);
        sigaction(SIGTERM, &action, &previousTerm_);
    }
    ~InterruptCancels() {
        sigaction(SIGINT, &previousInt_, nullptr);
        sigaction(SIGTERM, &previousTerm_, nullptr);
        interruptible = nullptr;
    }
    InterruptCancels(const InterruptCancels&) = delete;
    InterruptCancels& operator=(const InterruptCancels&) = delete;

  private:
    struct sigaction previousInt_ {};
    struct sigaction previousTerm_ {};
};

std::vector<CliAction> BuildSteps(const CliOptions& o) {
    if (o.action.empty())
        throw UsageError(_("no action given"));
    if (o.action[0] != "batch")
        return {BuildAction(o.action)};
    if (o.action.size() > 2)
        throw UsageError(TextFormat(_("usage: %s"), "batch [FILE|-]"));
    std::string text;
    if (o.action.size() == 1 || o.action[1] == "-") {
        text = ReadBatchText(STDIN_FILENO, _("standard input"));
    } else {
        const int fd = open(o.action[1].c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw UsageError(
                TextFormat(_("cannot read %s: %s"), o.action[1].c_str(), std::strerror(errno)));
        try {
            text = ReadBatchText(fd, o.action[1]);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    }
    std::istringstream in(text);
    const std::vector<BatchLine> lines = ReadBatch(in);
    // Every line is checked before the first one runs.
    std::vector<CliAction> steps;
    for (const auto& line : lines) {
        try {
            if (line.words[0] == "batch")
                throw UsageError(_("batch cannot run inside a batch"));
            steps.push_back(BuildAction(line.words));
        } catch (const UsageError& e) {
            throw UsageError(TextFormat(_("line %d: %s"), line.number, e.what()));
        }
    }
    return steps;
}

// The action names of a run, for the CSV columns.
std::vector<std::string> StepNames(const CliOptions& o, const std::vector<CliAction>& steps) {
    std::vector<std::string> names;
    if (o.addr)
        names.push_back("state");
    for (const auto& step : steps)
        names.push_back(step.name);
    return names;
}

// What the records of a run without --lines are called in the metrics.
std::string LinkName(const CliOptions& o) {
    if (o.rfc2217)
        return "rfc2217://" + o.rfc2217->host + ":" + std::to_string(o.rfc2217->port);
    if (!o.ip.empty())
        return "tcp://" + o.ip + ":" + o.tcpPort;
    return "serial:" + o.port;
}

int RunSteps(const CliOptions& o, const std::vector<CliAction>& steps, TracedSessions& traced) {
    CliLinkSettings settings(o);
    RunOutput output(o.format, stdout, stderr, CsvColumns(StepNames(o, steps), false));
    ActionView view(output);
    MessagesToLog messages(view);
    const auto start = std::chrono::steady_clock::now();
    FILE* const logTo = o.format == OutputFormat::Text ? stdout : stderr;
    const auto say = [&](const std::string& line) { output.Write(logTo, line + "\n"); };
    try {
        LinkSession session;
        const TracedSessions::Entry tracedSession(traced, session);
        TerminalOperations ops(settings, view, session);
        ops.SetResultSink(&view);
        CliFace face(ops, view);
        CDatabasePresenter database(ops, messages);
        CliContext context{{ops, face, o.scanWaitMs, {}}, database, o.db, view, nullptr};
        const InterruptCancels interrupt(ops);
        // trades --db: the outbox first, then every record booked through one keeper.
        std::optional<CollectIntoDatabase> books;
        std::unique_ptr<CollectedTradeBooking> booking;
        if (std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.booksRecords; })) {
            books.emplace(o);
            books->DrainFirst(say, [&] { return ops.CancelRequested(); });
            booking = books->ForLine(LineLookup::Of(o.db),
                                     [&](const std::string& line) { view.Append(line); });
            context.booking = booking.get();
        }
        bool allDone = true;
        if (o.addr) {
            const int addr = *o.addr;
            view.Begin("state", false);
            allDone = ops.RunLinked([&] { return ops.QueryState(addr); }) == 1;
            view.End(allDone);
        }
        // A fresh line selects nobody, so every command then waits its full time-out.
        bool polled = o.addr.has_value();
        bool hinted = false;
        for (const auto& step : steps) {
            if (ops.CancelRequested())
                return kInterrupted;
            view.Begin(step.name, step.streaming);
            const bool done = step.run(context) == 1;
            view.End(done);
            if (step.selectsTerminal) {
                polled = true;
            } else if (!done && !polled && !hinted && step.reachesTerminal) {
                std::fputs(_("no terminal selected: give --addr N or a state line first\n"),
                           stderr);
                hinted = true;
            }
            allDone = done && allDone;
        }
        if (books) {
            books->LineEnded(LinkName(o), booking->Counts(), allDone ? 0 : 1);
            booking.reset();  // its connection closed before the summary
            say(books->Summary());
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            allDone = books->Finish(seconds) && books->AllBooked() && allDone;
        }
        if (ops.CancelRequested())
            return kInterrupted;
        return allDone ? 0 : kFailed;
    } catch (const _com_error& e) {
        std::fprintf(stderr, _("vktm: the link components cannot be created: %s\n"),
                     e.ErrorMessage().c_str());
        return kFailed;
    }
}

// The action of a run over many lines; "state" alone is the poll every terminal gets anyway.
CliAction LinesAction(const CliOptions& o) {
    if (o.addr)
        throw UsageError(_("--addr cannot go with --lines: the lines file names the terminals"));
    if (o.action.empty())
        throw UsageError(_("no action given"));
    if (o.action[0] == "batch")
        throw UsageError(_("batch cannot run with --lines"));
    if (o.action.size() == 1 && o.action[0] == "state")
        return {"state", nullptr, true, true, false};
    return BuildAction(o.action);
}

}  // namespace

int main(int argc, char** argv) {
    UseUserLanguage("vktm");
    CliOptions options;
    std::vector<CliAction> steps;
    std::vector<LineSpec> lines;
    bool survey = false;  // its own run: rows of its own, its own exit status
    try {
        options = ParseCommandLine(argc, argv);
        if (options.help) {
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::puts("vktm " VKTM_VERSION_TEXT);
            return 0;
        }
        if (!options.action.empty() && options.action[0] == "outbox")
            return ShowOutbox(options);  // no link, no database
        survey = !options.action.empty() && options.action[0] == "survey";
        if (survey) {
            lines = SurveyLines(options);
        } else {
            if (options.format == OutputFormat::Prometheus)
                throw UsageError(_("--format prometheus goes with survey only"));
            if (options.maxDriftSeconds)
                throw UsageError(_("--max-drift goes with survey only"));
            if (options.linesFile) {
                steps = {LinesAction(options)};
                lines = ReadLines(options);
            } else {
                steps = BuildSteps(options);
            }
            const bool books = std::any_of(steps.begin(), steps.end(),
                                           [](const auto& s) { return s.booksRecords; });
            if (options.metricsFile && !books)
                throw UsageError(_("--metrics-file goes with trades --db only"));
            if (options.refusedFile && !books)
                throw UsageError(_("--refused goes with trades --db only"));
        }
        options.db.password = DbPassword(options);
    } catch (const UsageError& e) {
        std::fprintf(stderr, _("vktm: %s\n(try vktm --help)\n"), ShownText(e.what()).c_str());
        return kUsage;
    }
    RaiseOpenFilesLimit();
    // The sessions of the run, which tell the trace a scan's silences; it outlives every link.
    TracedSessions traced;
    // Without the sink (a link library that has none) the link writes its own lines.
    if (options.trace && !SetTrafficSink(&TraceWithMeaning, &traced))
        setenv("VKTM_LINK_TRACE", "1", 1);
    // A closed pipe must fail a write (and keep an unwritten record on its terminal), not
    // end the program.
    std::signal(SIGPIPE, SIG_IGN);
    if (survey)
        return RunSurvey(options, lines, traced);
    if (options.linesFile)
        return RunLines(options, steps[0], lines, traced);
    if (FAILED(CoInitialize(nullptr))) {
        std::fputs(_("vktm: the component runtime cannot be initialised\n"), stderr);
        return kFailed;
    }
    const int status = RunSteps(options, steps, traced);
    CoUninitialize();
    return status;
}
