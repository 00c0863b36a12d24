/*
 * Runs one action on many lines at once. RunLines gives each line a port number, then starts one
 * worker thread per line on RunLine, which builds that line's link settings and presenters and
 * hands them to RunTerminals. RunTerminals polls each terminal in turn, then gives it the action,
 * and records every outcome in the line's own LineTally, so the workers share only the RunOutput
 * and the InterruptWatch. The watch must exist before the workers start so that they inherit the
 * blocked signals. After every worker is joined, RunLines writes a summary per line and a total,
 * and derives the exit status.
 */
#include "lines_run.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "field_values.h"
#include "line_link_settings.h"
#include "line_scan.h"
#include "presenter_text.h"
#include "runtime/com.h"
#include "runtime/interrupt.h"
#include "stream_messages.h"
#include "translated.h"

namespace {

constexpr int kInterrupted = 130;  // as a shell reports a run stopped by Ctrl-C

// Every listed terminal of a line ends up in exactly one of done, failed, interrupted (its
// exchanges under way when the stop came) and not reached.
struct LineTally {
    // The number of the line's addresses, set when RunTerminals starts; it stays 0 for a line that
    // could not be run.
    int terminals = 0;
    int done = 0;
    // The addresses in each outcome, for the summary's lists; done is kept only as a count.
    std::vector<int> failed;
    std::vector<int> interrupted;
    std::vector<int> notReached;
    std::string error;  // the line could not be run at all
};

// SIGINT and SIGTERM are taken by one watcher thread, which asks every running line to stop; a
// second one ends vktm at once. Workers leave before their presenter goes away.
class InterruptWatch {
  public:
    // Signals are blocked here and taken only through sigtimedwait in Watch, so no thread is ever
    // interrupted by a handler.
    InterruptWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);  // the workers inherit the mask
        watcher_ = std::thread([this] { Watch(); });
    }
    // Setting stop_ makes Watch leave its loop within one 100 ms tick; the old mask is restored
    // only after the watcher has ended.
    ~InterruptWatch() {
        stop_ = true;
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Under the mutex, so Watch cannot miss a presenter: one that joins after the stop is
    // cancelled at once and stops before its first exchange.
    void Join(CCommandPresenter* p) {
        const std::lock_guard lock(mutex_);
        running_.insert(p);
        if (interrupted_)
            p->Cancel();
    }
    // Must run before the presenter is destroyed, since Watch calls Cancel on every pointer still
    // in running_.
    void Leave(CCommandPresenter* p) {
        const std::lock_guard lock(mutex_);
        running_.erase(p);
    }
    bool Interrupted() {
        const std::lock_guard lock(mutex_);
        return interrupted_;
    }

  private:
    // sigtimedwait returns no signal when the tick runs out, so stop_ is checked again every 100
    // ms. A second signal, arriving while interrupted_ is already set, ends the process with 130
    // without running destructors.
    void Watch() {
        const timespec tick{0, 100'000'000};
        while (!stop_) {
            const int signal = sigtimedwait(&set_, nullptr, &tick);
            if (signal != SIGINT && signal != SIGTERM)
                continue;
            const std::lock_guard lock(mutex_);
            if (interrupted_)
                std::_Exit(kInterrupted);
            interrupted_ = true;
            RequestInterrupt();  // a link being opened gives up at once
            for (auto* p : running_)
                p->Cancel();
        }
    }

    sigset_t set_{};
    sigset_t previous_{};
    std::mutex mutex_;
    std::set<CCommandPresenter*> running_;
    bool interrupted_ = false;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// References into RunLines' locals, which outlive every worker because all are joined first; each
// job writes only its own tally.
struct LineJob {
    const LineSpec& line;
    int port;  // the serial port number the line opens
    const CliOptions& options;
    const CliAction& action;
    RunOutput& output;
    InterruptWatch& interrupt;
    LineTally& tally;
};

// The fields that tag each result row, e.g. {"line", name} and {"addr", 7}.
std::vector<ResultField> Where(const LineSpec& line, int addr) {
    return {{"line", line.name}, {"addr", static_cast<int64_t>(addr)}};
}

// "scan" runs once for the whole line and gives all of its addresses the one outcome. Any other
// action runs per address: a state poll, then the action when the poll succeeded; a return of 1
// means done.
void RunTerminals(const LineJob& job, CliContext& context, CFileDownloadPresenter& presenter) {
    const LineSpec& line = job.line;
    ActionView& view = context.view;
    LineTally& tally = job.tally;
    tally.terminals = static_cast<int>(line.addresses.size());
    if (job.action.name == "scan") {
        view.Begin("scan", true);
        const bool done = job.action.run(context) == 1;
        view.End(done);
        if (done)
            tally.done = tally.terminals;
        else if (presenter.CancelRequested())
            tally.interrupted = line.addresses;
        else
            tally.failed = line.addresses;
        return;
    }
    for (size_t i = 0; i < line.addresses.size(); ++i) {
        const int addr = line.addresses[i];
        // Example: for addresses 3,5,8 with a stop after 3 is finished, i is 1 and notReached gets
        // 5 and 8.
        if (presenter.CancelRequested()) {
            tally.notReached.assign(line.addresses.begin() + i, line.addresses.end());
            return;
        }
        view.SetWhere(Where(line, addr), line.name + " " + std::to_string(addr) + ": ");
        view.Begin("state", false);
        bool done = presenter.RunLinked([&] { return presenter.QueryState(addr); }) == 1;
        view.End(done);
        // The poll went through but the stop came during it, so the terminal is counted as
        // interrupted rather than done.
        if (done && job.action.run && presenter.CancelRequested()) {
            done = false;  // the action does not start after a stop
        } else if (done && job.action.run) {
            view.Begin(job.action.name, job.action.streaming);
            done = job.action.run(context) == 1;
            view.End(done);
        }
        // Any failure is counted as interrupted once a cancel has been requested, whatever caused
        // it.
        if (done)
            ++tally.done;
        else if (presenter.CancelRequested())
            tally.interrupted.push_back(addr);
        else
            tally.failed.push_back(addr);
    }
}

void RunLine(const LineJob& job) {
    // Each worker initialises the component runtime on its own thread.
    if (FAILED(CoInitialize(nullptr))) {
        job.tally.error = _("the component runtime cannot be initialised");
        return;
    }
    {
        // Settings, view and presenters live in this block, so they are destroyed before
        // CoUninitialize.
        LineLinkSettings settings(job.line, job.port, DialogInt(job.options.baud),
                                  trelkon::FormatLineOptions(job.options.line));
        // Rows of this line carry its name as a field, and text lines carry the prefix "name: ".
        ActionView view(job.output, {{"line", job.line.name}}, job.line.name + ": ");
        StreamMessages messages(view);
        try {
            CFileDownloadPresenter presenter(settings, view);
            presenter.SetResultSink(&view);
            CDatabasePresenter database(settings, view, messages);
            CliContext context{
                presenter,         database, job.options.db, view, job.options.scanWaitMs,
                job.line.addresses};
            // Joined only once the presenter exists, and before the first exchange.
            job.interrupt.Join(&presenter);
            RunTerminals(job, context, presenter);
            job.interrupt.Leave(&presenter);
        } catch (const _com_error& e) {
            // The line is then reported as not run, and its terminals stay out of the totals.
            job.tally.error = TextFormat(_("the link components cannot be created: %s"),
                                         e.ErrorMessage().c_str());
        }
    }
    CoUninitialize();
}

// Serial port numbers for the lines named by a device path: the transport opens port N
// through VKTM_COM<N>. Numbers no serial:N line uses, from 255 down.
std::vector<int> PortNumbers(const std::vector<LineSpec>& lines) {
    // Numbers used by serial:N lines, so that a device line never takes one of them.
    std::set<int> used;
    for (const auto& l : lines)
        if (l.kind == LineSpec::Kind::Serial)
            used.insert(l.port);
    std::vector<int> ports;
    // Example: serial:255, device A, serial:3, device B give 255, 254, 3, 253, with VKTM_COM254
    // and VKTM_COM253 naming the two devices.
    int next = 255;
    for (const auto& l : lines) {
        if (l.kind != LineSpec::Kind::Device) {
            ports.push_back(l.port);
            continue;
        }
        while (used.count(next))
            --next;
        // Set before any worker starts: the environment is not safe to change later.
        setenv(("VKTM_COM" + std::to_string(next)).c_str(), l.device.c_str(), 1);
        ports.push_back(next--);
    }
    return ports;
}

// "N failed (addresses 3,7-9)" from `format` ("%zu failed"); the addresses only when there
// are any.
std::string Count(const std::vector<int>& addresses, const char* format) {
    // The count is a size_t to match the %zu in the format.
    std::string text = TextFormat(format, addresses.size());
    if (!addresses.empty())
        text += TextFormat(_(" (addresses %s)"), AddressListText(addresses).c_str());
    return text;
}

// After a stop every line also says what was interrupted and what was not reached.
std::string Summary(const LineSpec& line, const LineTally& t, bool stopped) {
    // A line with an error gets only the "not run" text, with no counts.
    if (!t.error.empty())
        return TextFormat(_("line %s: not run: %s\n"), line.name.c_str(), t.error.c_str());
    std::string text =
        TextFormat(_("line %s: %d terminals, %d done, "), line.name.c_str(), t.terminals, t.done) +
        Count(t.failed, _("%zu failed"));
    // Interrupted and not-reached counts appear only after a stop.
    if (stopped)
        text += _(", ") + Count(t.interrupted, _("%zu interrupted")) + _(", ") +
                Count(t.notReached, _("%zu not reached"));
    return text + "\n";
}

}  // namespace

std::vector<LineSpec> ReadLines(const CliOptions& o) {
    try {
        return LoadLinesFile(*o.linesFile, IntArgument(o.tcpPort, "--tcp-port"));
    } catch (const LinesFileError& e) {
        throw UsageError(*o.linesFile + ": " + e.what());
    }
}

int RunLines(const CliOptions& o, const CliAction& action, const std::vector<LineSpec>& lines) {
    // The CSV gets a "state" column, plus the action's own column when it has a run function.
    std::vector<std::string> names{"state"};
    if (action.run)
        names.push_back(action.name);
    RunOutput output(o.format, stdout, stderr, CsvColumns(names, true));
    // Called before any worker exists, because PortNumbers sets environment variables.
    const std::vector<int> ports = PortNumbers(lines);
    std::vector<LineTally> tallies(lines.size());
    const auto start = std::chrono::steady_clock::now();
    bool stopped = false;
    {
        // Made before the workers and destroyed only after all of them are joined.
        InterruptWatch interrupt;
        std::vector<std::thread> workers;
        for (size_t i = 0; i < lines.size(); ++i)
            workers.emplace_back(
                RunLine, LineJob{lines[i], ports[i], o, action, output, interrupt, tallies[i]});
        for (auto& w : workers)
            w.join();
        stopped = interrupt.Interrupted();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With text format the summary goes to stdout like the log lines; with any other format it
    // goes to stderr.
    FILE* to = o.format == OutputFormat::Text ? stdout : stderr;
    int terminals = 0, done = 0, failed = 0, interrupted = 0, notReached = 0;
    bool allRan = true;
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LineTally& t = tallies[i];
        text += Summary(lines[i], t, stopped);
        // A line that was not run sets the status to 1 but adds nothing to the totals.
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
    output.Write(to, text);
    // After a stop the status is 130, even if terminals failed.
    if (stopped)
        return kInterrupted;
    // 0 only when every line ran and no terminal failed.
    return allRan && failed == 0 ? 0 : 1;
}
