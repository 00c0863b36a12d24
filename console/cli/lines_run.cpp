#include "lines_run.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "field_values.h"
#include "line_link_settings.h"
#include "line_scan.h"
#include "presenter_text.h"
#include "runtime/com.h"
#include "stream_messages.h"

namespace {

struct LineTally {
    int terminals = 0;
    std::vector<int> failed;
    std::string error;  // the line could not be run at all
    bool interrupted = false;
};

// SIGINT is taken by one watcher thread, which asks every running line to stop; a second
// SIGINT ends vktm at once. Workers leave before their presenter goes away.
class InterruptWatch {
  public:
    InterruptWatch() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);  // the workers inherit the mask
        watcher_ = std::thread([this] { Watch(); });
    }
    ~InterruptWatch() {
        stop_ = true;
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    void Join(CCommandPresenter* p) {
        const std::lock_guard lock(mutex_);
        running_.insert(p);
        if (interrupted_)
            p->Cancel();
    }
    void Leave(CCommandPresenter* p) {
        const std::lock_guard lock(mutex_);
        running_.erase(p);
    }

  private:
    void Watch() {
        const timespec tick{0, 100'000'000};
        while (!stop_) {
            if (sigtimedwait(&set_, nullptr, &tick) != SIGINT)
                continue;
            const std::lock_guard lock(mutex_);
            if (interrupted_)
                std::_Exit(130);
            interrupted_ = true;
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

struct LineJob {
    const LineSpec& line;
    int port;  // the serial port number the line opens
    const CliOptions& options;
    const CliAction& action;
    RunOutput& output;
    InterruptWatch& interrupt;
    LineTally& tally;
};

std::vector<ResultField> Where(const LineSpec& line, int addr) {
    return {{"line", line.name}, {"addr", static_cast<int64_t>(addr)}};
}

void RunTerminals(const LineJob& job, CliContext& context, CFileDownloadPresenter& presenter) {
    const LineSpec& line = job.line;
    ActionView& view = context.view;
    if (job.action.name == "scan") {
        job.tally.terminals = static_cast<int>(line.addresses.size());
        view.Begin("scan", true);
        const bool done = job.action.run(context) == 1;
        view.End(done);
        if (!done)
            job.tally.failed = line.addresses;
        job.tally.interrupted = presenter.CancelRequested();
        return;
    }
    for (const int addr : line.addresses) {
        if (presenter.CancelRequested()) {
            job.tally.interrupted = true;
            return;
        }
        ++job.tally.terminals;
        view.SetWhere(Where(line, addr), line.name + " " + std::to_string(addr) + ": ");
        view.Begin("state", false);
        bool done = presenter.RunLinked([&] { return presenter.QueryState(addr); }) == 1;
        view.End(done);
        if (done && job.action.run) {
            view.Begin(job.action.name, job.action.streaming);
            done = job.action.run(context) == 1;
            view.End(done);
        }
        if (!done)
            job.tally.failed.push_back(addr);
    }
}

void RunLine(const LineJob& job) {
    if (FAILED(CoInitialize(nullptr))) {
        job.tally.error = "the component runtime cannot be initialised";
        return;
    }
    {
        LineLinkSettings settings(job.line, job.port, DialogInt(job.options.baud),
                                  trelkon::FormatLineOptions(job.options.line));
        ActionView view(job.output, {{"line", job.line.name}}, job.line.name + ": ");
        StreamMessages messages(view);
        try {
            CFileDownloadPresenter presenter(settings, view);
            presenter.SetResultSink(&view);
            CDatabasePresenter database(settings, view, messages);
            CliContext context{
                presenter,         database, job.options.db, view, job.options.scanWaitMs,
                job.line.addresses};
            job.interrupt.Join(&presenter);
            RunTerminals(job, context, presenter);
            job.interrupt.Leave(&presenter);
        } catch (const _com_error& e) {
            job.tally.error = "the link components cannot be created: " + e.ErrorMessage();
        }
    }
    CoUninitialize();
}

// Serial port numbers for the lines named by a device path: the transport opens port N
// through VKTM_COM<N>. Numbers no serial:N line uses, from 255 down.
std::vector<int> PortNumbers(const std::vector<LineSpec>& lines) {
    std::set<int> used;
    for (const auto& l : lines)
        if (l.kind == LineSpec::Kind::Serial)
            used.insert(l.port);
    std::vector<int> ports;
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

std::string Summary(const LineSpec& line, const LineTally& t) {
    if (!t.error.empty())
        return "line " + line.name + ": not run: " + t.error + "\n";
    std::string text = "line " + line.name + ": " + std::to_string(t.terminals) + " terminals, " +
                       std::to_string(t.terminals - int(t.failed.size())) + " done, " +
                       std::to_string(t.failed.size()) + " failed";
    if (!t.failed.empty())
        text += " (addresses " + AddressListText(t.failed) + ")";
    if (t.interrupted)
        text += ", interrupted";
    return text + "\n";
}

}  // namespace

std::vector<LineSpec> ReadLines(const CliOptions& o) {
    std::ifstream in(*o.linesFile);
    if (!in)
        throw UsageError("cannot read the lines file " + *o.linesFile);
    try {
        return ReadLinesFile(in, IntArgument(o.tcpPort, "--tcp-port"));
    } catch (const LinesFileError& e) {
        throw UsageError(*o.linesFile + ": " + e.what());
    }
}

int RunLines(const CliOptions& o, const CliAction& action, const std::vector<LineSpec>& lines) {
    std::vector<std::string> names{"state"};
    if (action.run)
        names.push_back(action.name);
    RunOutput output(o.format, stdout, stderr, CsvColumns(names, true));
    const std::vector<int> ports = PortNumbers(lines);
    std::vector<LineTally> tallies(lines.size());
    const auto start = std::chrono::steady_clock::now();
    {
        InterruptWatch interrupt;
        std::vector<std::thread> workers;
        for (size_t i = 0; i < lines.size(); ++i)
            workers.emplace_back(
                RunLine, LineJob{lines[i], ports[i], o, action, output, interrupt, tallies[i]});
        for (auto& w : workers)
            w.join();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    FILE* to = o.format == OutputFormat::Text ? stdout : stderr;
    int terminals = 0, failed = 0;
    bool allRan = true;
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += Summary(lines[i], tallies[i]);
        terminals += tallies[i].terminals;
        failed += static_cast<int>(tallies[i].failed.size());
        allRan = allRan && tallies[i].error.empty() && !tallies[i].interrupted;
    }
    text += Format("all %zu lines: %d terminals, %d done, %d failed, %.1f s\n", lines.size(),
                   terminals, terminals - failed, failed, seconds);
    output.Write(to, text);
    return allRan && failed == 0 ? 0 : 1;
}
