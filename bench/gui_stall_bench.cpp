// The GUI thread of the real main window during a font/icon download paced at 19200 baud, or
// while 站点 surveys a whole site.
//
//   build/bin/gui_stall_bench [RUNS] [--interval MS] [--sizes BYTES,BYTES,...] [--baud B]
//                             [--traffic] [--site LINES,TERMINALS [--sorted]]
//
// --traffic shows 通信监视 during the download, so every byte group also becomes a row.
// --site shows 站点 with LINES lines of TERMINALS terminals each, every line a simulated line
// on a loopback converter of its own, and times one 刷新 of them all instead of the download;
// --sorted sorts the table by its status column first. It also reports the process's peak
// resident memory (VmHWM).
//
// The window runs offscreen in this process against a simulated line on a loopback converter;
// the files go in through the file page's chooser seam and "下载字库图标" starts the download
// from inside the event loop. Two probes run until the download ends:
//  - a precise timer on the GUI thread every MS (default 2) ms: the gaps between firings;
//  - a thread posting a time-stamped event every 5 ms: how long each waits to be delivered.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "application.h"
#include "main_window.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "site_window.h"
#include "ui_text.h"

namespace {

using namespace vktm::sim;

constexpr int kProbePostMs = 5;
// Used as the bound for every RunAction and for the 站点 round; OneSiteRound reports it in seconds,
// 300.
constexpr int kActionBoundMs = 300000;  // no one action of the bench takes this long

// The files the operator would pick: handed in instead of a file dialog.
class GivenFiles : public CFileChooser {
  public:
    // Only the multi-file chooser returns the given paths; the single-file and save choosers
    // return nothing, which the page sees as no file picked.
    explicit GivenFiles(QStringList files) : files_(std::move(files)) {}
    std::optional<QString> OpenFile(QWidget*, const FileRequest&) override { return {}; }
    QStringList OpenFiles(QWidget*, const FileRequest&) override { return files_; }
    std::optional<QString> SaveFile(QWidget*, const FileRequest&) override { return {}; }

  private:
    QStringList files_;
};

// Records the text of every message and question, and declines every question: Confirm and Choose
// answer false, AskSave answers Cancel. OneSiteRound prints the recorded texts when the lines file
// fails to open.
class CountingBoxes : public CMessageBoxes {
  public:
    void Show(QWidget*, const QString& text, MessageIcon) override { shown << text; }
    bool Confirm(QWidget*, const QString& text) override {
        shown << text;
        return false;
    }
    SaveAnswer AskSave(QWidget*, const QString& text) override {
        shown << text;
        return SaveAnswer::Cancel;
    }
    bool Choose(QWidget*, const QString& text, const QString&, const QString&) override {
        shown << text;
        return false;
    }
    QStringList shown;
};

// Registered once at static initialisation, so the type differs from Qt's own event types and
// LatencyProbe can pick out its events by type alone.
const QEvent::Type kProbeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct ProbeEvent : QEvent {
    explicit ProbeEvent(qint64 postedNs) : QEvent(kProbeEvent), posted(postedNs) {}
    qint64 posted;
};

// Lives on the GUI thread: the delay of each probe event from posting to delivery.
class LatencyProbe : public QObject {
  public:
    explicit LatencyProbe(const QElapsedTimer& clock) : clock_(clock) {}
    // Any other event goes on to QObject. The latency is the delivery time minus the posting time,
    // both read from the same clock. For example, posted at 10,000,000 ns and delivered at
    // 12,500,000 ns gives 2,500,000 ns.
    bool event(QEvent* e) override {
        if (e->type() != kProbeEvent)
            return QObject::event(e);
        latenciesNs.push_back(clock_.nsecsElapsed() - static_cast<ProbeEvent*>(e)->posted);
        return true;
    }
    std::vector<qint64> latenciesNs;

  private:
    // A reference to GuiProbes' clock. It is declared before probe_ there, so it exists when
    // probe_ is built and lives as long as it.
    const QElapsedTimer& clock_;
};

// Looks the widget up by ControlName(id) under root. A missing control ends the process with
// status 1, so callers never receive null.
template <class W>
W* Control(QWidget* root, int id) {
    W* w = root->findChild<W*>(ControlName(id));
    if (!w) {
        std::fprintf(stderr, "no control %d\n", id);
        std::exit(1);
    }
    return w;
}

// Clicks the button from inside the event loop and runs the loop until the action it starts
// has ended; false when it did not end within the bound.
bool RunAction(CTestDlg& window, QAbstractButton* button) {
    // The connection is made before the click, so a BusyChanged(false) that follows at once is
    // still caught. Only a not-busy signal ends the loop.
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&window.Runner(), &CActionRunner::BusyChanged, &loop, [&](bool busy) {
        if (!busy) {
            ended = true;
            loop.quit();
        }
    });
    // The click is queued, so it runs inside loop.exec() below rather than before the loop exists.
    // The second timer quits the loop with ended still false when the bound passes.
    QTimer::singleShot(0, button, [button] { button->click(); });
    QTimer::singleShot(kActionBoundMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

// Declared ahead because GuiProbes' inline getters call it before its definition further down.
double Percentile(std::vector<qint64> v, double p);

// The two probes of the GUI thread, from Start to Stop.
class GuiProbes {
  public:
    // The clock is started before the timer and the poster thread, so every gap and timestamp
    // counts from the same zero that Now() reports.
    explicit GuiProbes(int intervalMs) : probe_(clock_) {
        clock_.start();
        tick_.setTimerType(Qt::PreciseTimer);
        // The first firing only sets last_. Each later one adds the gap since the previous firing
        // and, on a new maximum, records when that gap ended.
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) {
                gaps_.push_back(now - last_);
                if (now - last_ > longest_) {
                    longest_ = now - last_;
                    longestEnd_ = now;
                }
            }
            last_ = now;
        });
        tick_.start(intervalMs);
        // Posts from its own thread, but probe_ belongs to the GUI thread, so each event waits in
        // the GUI thread's queue. That wait is the latency measured.
        poster_ = std::thread([this] {
            while (!stop_.load()) {
                QCoreApplication::postEvent(&probe_, new ProbeEvent(clock_.nsecsElapsed()));
                std::this_thread::sleep_for(std::chrono::milliseconds(kProbePostMs));
            }
        });
    }
    ~GuiProbes() { Stop(); }
    // exchange makes Stop run once, so the destructor after an explicit Stop does nothing. The
    // thread is joined before the last posted events are delivered here, so no event is posted
    // after that flush.
    void Stop() {
        if (stop_.exchange(true))
            return;
        poster_.join();
        tick_.stop();
        QCoreApplication::sendPostedEvents(&probe_, kProbeEvent);
    }
    qint64 Now() const { return clock_.nsecsElapsed(); }
    // When the longest gap ended, in ms from Start.
    double LongestGapEndMs() const { return longestEnd_ / 1e6; }
    // n firings yield n-1 gaps, hence the +1.
    size_t Firings() const { return gaps_.size() + 1; }
    // p = 1.0 picks the last sorted value, the maximum.
    double MaxGapMs() const { return Percentile(gaps_, 1.0); }
    double P99GapMs() const { return Percentile(gaps_, 0.99); }
    double MaxLatencyMs() const { return Percentile(probe_.latenciesNs, 1.0); }
    double P99LatencyMs() const { return Percentile(probe_.latenciesNs, 0.99); }

  private:
    QElapsedTimer clock_;
    std::vector<qint64> gaps_;
    qint64 last_ = -1;
    qint64 longest_ = 0;
    qint64 longestEnd_ = 0;
    QTimer tick_;
    LatencyProbe probe_;
    // Atomic because the poster thread reads it while the GUI thread sets it in Stop.
    std::atomic<bool> stop_{false};
    std::thread poster_;
};

// Sorts a copy and picks the index p*(n-1) rounded to nearest. For 200 values at p = 0.99,
// 0.99*199 + 0.5 = 197.51, giving index 197. Converts ns to ms; an empty list gives 0.
double Percentile(std::vector<qint64> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
    return v[i] / 1e6;
}

struct RunResult {
    double downloadS = 0;
    size_t firings = 0;
    double maxGapMs = 0, p99GapMs = 0;
    double maxLatencyMs = 0, p99LatencyMs = 0;
    int trafficRows = 0;
};

// Each run builds a fresh line, converter and window, connects, opens the file page, and runs
// action 1027 before the probes start. Only the action of button 1026 is measured.
std::optional<RunResult> OneRun(const QStringList& files, int intervalMs, size_t expectedFiles,
                                int baud, bool traffic) {
    // One simulated terminal at address 1, paced at `baud`.
    auto line = std::make_shared<Line>(LineConfig{{1}, baud});
    auto converter = ConverterEndpoint::OnFreeLoopback(line);
    GivenFiles chooser(files);
    CountingBoxes boxes;
    CTestDlg window(chooser, boxes);
    window.show();
    // Clicking trafficButton shows 通信监视.
    if (traffic)
        window.findChild<QAbstractButton*>(QStringLiteral("trafficButton"))->click();
    Control<QAbstractButton>(&window, 1022)->click();  // IP mode
    Control<QLineEdit>(&window, 1033)->setText(QString::fromStdString(converter->Ip()));
    Control<QLineEdit>(&window, 1008)->setText(QString::number(converter->TcpPort()));
    Control<QLineEdit>(&window, 1009)->setText(QStringLiteral("1"));
    // The action of button 1010 must end within the bound, or the run fails.
    if (!RunAction(window, Control<QAbstractButton>(&window, 1010)))
        return std::nullopt;

    QTabWidget* tabs = window.Sheet();
    QWidget* page = nullptr;
    // Selects the tab titled 文件下载; if several match, the last one wins. page stays null when none
    // matches.
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QStringLiteral("文件下载")) {
            tabs->setCurrentIndex(i);
            page = tabs->widget(i);
        }
    }
    if (!page || !RunAction(window, Control<QAbstractButton>(page, 1027)))
        return std::nullopt;

    // Created only after the setup actions, so their work is not counted in the gaps.
    GuiProbes probes(intervalMs);
    const qint64 start = probes.Now();
    const bool ended = RunAction(window, Control<QAbstractButton>(page, 1026));
    const qint64 end = probes.Now();
    // Stopped before the checks below, so log reading and snapshotting are not measured.
    probes.Stop();

    const QString log = window.LogBox()->toPlainText();
    // Success needs three things: the action ended, the log's last line is the success message,
    // and the simulated terminal holds exactly as many font/icon files as were given.
    if (!ended || !log.endsWith(QStringLiteral("字库图标下载成功！\n")) ||
        line->Snapshot(1).fontIcons.files.size() != expectedFiles) {
        std::fprintf(stderr, "the download did not succeed; log:\n%s\n", log.toUtf8().constData());
        return std::nullopt;
    }
    RunResult r;
    QCoreApplication::processEvents();  // the last batch of rows
    // Read in every run, but main prints it only with --traffic.
    r.trafficRows = window.Traffic()->Model()->rowCount();
    r.downloadS = (end - start) / 1e9;
    r.firings = probes.Firings();
    r.maxGapMs = probes.MaxGapMs();
    r.p99GapMs = probes.P99GapMs();
    r.maxLatencyMs = probes.MaxLatencyMs();
    r.p99LatencyMs = probes.P99LatencyMs();
    return r;
}

// The process's peak resident memory in MB, from VmHWM.
double PeakResidentMb() {
    // Reads Linux's /proc/self/status. VmHWM is in kB; strtod skips the spaces and stops at " kB".
    // For example, "VmHWM:   51200 kB" gives 50.0. Returns 0 when the line is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024;
    }
    return 0;
}

// Owns the lines and converters for the whole bench, so every round reaches the same endpoints.
struct Site {
    std::vector<std::shared_ptr<Line>> lines;
    std::vector<std::unique_ptr<ConverterEndpoint>> converters;
    std::string path;  // the lines file
};

// `lineCount` simulated lines of `terminals` answering terminals each, and the lines file
// that lists them all, in `dir`.
Site MakeSite(int lineCount, int terminals, int baud, const std::string& dir) {
    // Addresses run 1..terminals as uint8_t; main keeps terminals at 255 or less so they fit.
    Site site;
    std::vector<uint8_t> addresses;
    for (int a = 1; a <= terminals; ++a)
        addresses.push_back(static_cast<uint8_t>(a));
    site.path = (std::filesystem::path(dir) / "site.txt").string();
    // The stream is closed when MakeSite returns, so the file is complete before OneSiteRound
    // opens it.
    std::ofstream file(site.path);
    for (int i = 0; i < lineCount; ++i) {
        site.lines.push_back(std::make_shared<Line>(LineConfig{addresses, baud}));
        site.converters.push_back(ConverterEndpoint::OnFreeLoopback(site.lines.back()));
        const ConverterEndpoint& c = *site.converters.back();
        file << "line" << i + 1 << " tcp://" << c.Ip() << ":" << c.TcpPort() << " 1-" << terminals
             << "\n";
    }
    return site;
}

struct SiteResult {
    double roundS = 0;
    int answered = 0;
    size_t firings = 0;
    double maxGapMs = 0, p99GapMs = 0;
    double maxLatencyMs = 0, p99LatencyMs = 0;
    double longestGapEndMs = 0;
};

// One 刷新 of the whole site, 站点 shown beside the main window.
std::optional<SiteResult> OneSiteRound(const Site& site, int rows, int intervalMs, bool sorted) {
    // A fresh window each round, with no files to choose.
    GivenFiles chooser({});
    CountingBoxes boxes;
    CTestDlg window(chooser, boxes);
    window.show();
    // Clicking siteButton shows 站点.
    window.findChild<QAbstractButton*>(QStringLiteral("siteButton"))->click();
    CSiteWindow* view = window.Site();
    // The file must open and yield one row per terminal, lines times terminals. Otherwise the
    // collected message texts explain why.
    if (!view->Open(QString::fromStdString(site.path)) || view->Model()->rowCount() != rows) {
        std::fprintf(stderr, "the lines file did not open: %s\n",
                     boxes.shown.join(QLatin1Char('\n')).toUtf8().constData());
        return std::nullopt;
    }
    // Sorts ascending by the status column, so rows re-sort as statuses change during the round.
    if (sorted)
        view->Table()->horizontalHeader()->setSortIndicator(CSiteModel::kStatus,
                                                            Qt::AscendingOrder);
    // Lets work queued by opening and sorting run before the probes start.
    QCoreApplication::processEvents();

    GuiProbes probes(intervalMs);
    const qint64 start = probes.Now();
    QEventLoop loop;
    QTimer ended;
    // The round's end is found by polling RoundRunning every 10 ms. The end time can therefore lag
    // by up to one poll.
    QObject::connect(&ended, &QTimer::timeout, &loop, [&] {
        if (!view->RoundRunning())
            loop.quit();
    });
    ended.start(10);
    // Queued so Refresh starts inside loop.exec().
    QTimer::singleShot(0, view, [view] { view->Refresh(); });
    QTimer::singleShot(kActionBoundMs, &loop, &QEventLoop::quit);
    loop.exec();
    const qint64 end = probes.Now();
    probes.Stop();
    // Still running after the loop means the bound quit it.
    if (view->RoundRunning()) {
        std::fprintf(stderr, "the round did not end within %d s\n", kActionBoundMs / 1000);
        return std::nullopt;
    }
    SiteResult r;
    // A row counts only when it has a last result whose survey answered and whose note is empty.
    for (const SiteRow& row : view->Model()->Rows())
        r.answered += row.last && row.last->survey.answered && row.last->note.empty() ? 1 : 0;
    r.roundS = (end - start) / 1e9;
    r.firings = probes.Firings();
    r.maxGapMs = probes.MaxGapMs();
    r.p99GapMs = probes.P99GapMs();
    r.maxLatencyMs = probes.MaxLatencyMs();
    r.p99LatencyMs = probes.P99LatencyMs();
    r.longestGapEndMs = probes.LongestGapEndMs();
    return r;
}

int SiteBench(int runs, int intervalMs, int baud, int lineCount, int terminals, bool sorted,
              const std::string& dir) {
    // The site is built once; every run surveys the same lines with a new window.
    const Site site = MakeSite(lineCount, terminals, baud, dir);
    const int rows = lineCount * terminals;
    std::printf(
        "GUI thread while 站点 surveys %d lines x %d terminals (%d rows) at %d baud%s; timer "
        "every %d ms, probe event every %d ms\n",
        lineCount, terminals, rows, baud, sorted ? ", sorted by status" : "", intervalMs,
        kProbePostMs);
    std::printf("%4s %8s %9s %8s %12s %12s %14s %14s\n", "run", "round s", "answered", "firings",
                "max gap ms", "p99 gap ms", "max latency ms", "p99 latency ms");
    // Only the two maxima are kept across runs.
    SiteResult worst;
    for (int run = 1; run <= runs; ++run) {
        const auto r = OneSiteRound(site, rows, intervalMs, sorted);
        if (!r)
            return 1;
        std::printf(
            "%4d %8.2f %9d %8zu %12.2f %12.2f %14.2f %14.2f   longest gap ended at %.0f ms\n", run,
            r->roundS, r->answered, r->firings, r->maxGapMs, r->p99GapMs, r->maxLatencyMs,
            r->p99LatencyMs, r->longestGapEndMs);
        std::fflush(stdout);
        // The row is printed first, then any terminal that did not answer ends the bench with
        // status 1.
        if (r->answered != rows) {
            std::fprintf(stderr, "only %d of %d terminals answered\n", r->answered, rows);
            return 1;
        }
        worst.maxGapMs = std::max(worst.maxGapMs, r->maxGapMs);
        worst.maxLatencyMs = std::max(worst.maxLatencyMs, r->maxLatencyMs);
    }
    // Peak memory is read once, after all runs, so it covers them all.
    std::printf(
        "longest gap %.2f ms, longest latency %.2f ms (goal: under 50 ms); peak resident %.1f MB "
        "(goal: under 100 MB)\n",
        worst.maxGapMs, worst.maxLatencyMs, PeakResidentMb());
    return 0;
}

// "4096,6144" gives {4096, 6144}, and a trailing comma ends the loop harmlessly. A zero, a missing
// number or any other separator gives an empty list, which main rejects as a usage error.
std::vector<size_t> ParseSizes(const char* text) {
    std::vector<size_t> sizes;
    for (const char* p = text; *p;) {
        char* next = nullptr;
        const unsigned long n = std::strtoul(p, &next, 10);
        if (next == p || n == 0)
            return {};
        sizes.push_back(n);
        p = *next == ',' ? next + 1 : next;
        if (*next && *next != ',')
            return {};
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    // The last argument 0 keeps any platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CTestApp::ApplyLook();

    int runs = 3;
    int intervalMs = 2;
    int baud = 19200;
    bool traffic = false;
    bool sorted = false;
    int siteLines = 0;
    int siteTerminals = 0;
    std::vector<size_t> sizes{4096, 6144, 8192};
    // Any unrecognised argument is taken as the run count through atoi, so a non-number gives 0
    // and the usage message. --site consumes its value only when it parses as two integers.
    // Otherwise "--site" itself falls to atoi, which also gives 0.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--interval") && i + 1 < argc)
            intervalMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else if (!std::strcmp(argv[i], "--baud") && i + 1 < argc)
            baud = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--traffic"))
            traffic = true;
        else if (!std::strcmp(argv[i], "--sorted"))
            sorted = true;
        else if (!std::strcmp(argv[i], "--site") && i + 1 < argc &&
                 std::sscanf(argv[i + 1], "%d,%d", &siteLines, &siteTerminals) == 2)
            ++i;
        else
            runs = std::atoi(argv[i]);
    }
    // Site mode is chosen when either count is non-zero. Both must then be at least 1, and
    // terminals at most 255.
    const bool site = siteLines != 0 || siteTerminals != 0;
    if (runs <= 0 || intervalMs <= 0 || sizes.empty() || baud <= 0 ||
        (site && (siteLines < 1 || siteTerminals < 1 || siteTerminals > 255))) {
        std::fprintf(stderr,
                     "usage: %s [RUNS] [--interval MS] [--sizes BYTES,BYTES,...] [--baud B] "
                     "[--traffic] [--site LINES,TERMINALS [--sorted]]\n",
                     argv[0]);
        return 2;
    }

    // mkdtemp replaces the XXXXXX in place in the string's buffer.
    std::string dir = (std::filesystem::temp_directory_path() / "gui-stall-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // The window starts without the user's remembered settings.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // Site mode returns here, before any download files are written, and removes the directory
    // itself.
    if (site) {
        const int status = SiteBench(runs, intervalMs, baud, siteLines, siteTerminals, sorted, dir);
        std::filesystem::remove_all(dir);
        return status;
    }
    QStringList files;
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        // Names alternate by index: Dis_font1, Pri_icon2, Dis_font3, and so on.
        const std::string name = (i % 2 ? "Pri_icon" : "Dis_font") + std::to_string(i + 1);
        const std::filesystem::path path = std::filesystem::path(dir) / name;
        std::ofstream out(path, std::ios::binary);
        // File contents are bytes counting 0..250 and repeating.
        for (size_t b = 0; b < sizes[i]; ++b)
            out.put(static_cast<char>(b % 251));
        files << QString::fromStdString(path.string());
        total += sizes[i];
    }

    std::printf(
        "GUI thread during a font/icon download at %d baud%s: %zu files, %zu bytes; "
        "timer every %d ms, probe event every %d ms\n",
        baud, traffic ? " with 通信监视 shown" : "", sizes.size(), total, intervalMs, kProbePostMs);
    std::printf("%4s %11s %8s %12s %12s %14s %14s\n", "run", "download s", "firings", "max gap ms",
                "p99 gap ms", "max latency ms", "p99 latency ms");
    RunResult worst;
    int status = 0;
    for (int run = 1; run <= runs; ++run) {
        const auto r = OneRun(files, intervalMs, sizes.size(), baud, traffic);
        // The first failed run stops the remaining runs and skips the summary line, with status 1.
        if (!r) {
            status = 1;
            break;
        }
        std::printf("%4d %11.2f %8zu %12.2f %12.2f %14.2f %14.2f", run, r->downloadS, r->firings,
                    r->maxGapMs, r->p99GapMs, r->maxLatencyMs, r->p99LatencyMs);
        if (traffic)
            std::printf("   %d traffic rows", r->trafficRows);
        std::printf("\n");
        std::fflush(stdout);
        worst.maxGapMs = std::max(worst.maxGapMs, r->maxGapMs);
        worst.maxLatencyMs = std::max(worst.maxLatencyMs, r->maxLatencyMs);
    }
    if (status == 0)
        std::printf("longest gap %.2f ms, longest latency %.2f ms (goal: under 50 ms)\n",
                    worst.maxGapMs, worst.maxLatencyMs);
    // The temporary directory, holding the files and settings, is removed whether or not the runs
    // succeeded.
    std::filesystem::remove_all(dir);
    return status;
}
