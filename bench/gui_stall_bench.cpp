// The GUI thread of the real main window during a font/icon download paced at 19200 baud.
//
//   build/bin/gui_stall_bench [RUNS] [--interval MS] [--sizes BYTES,BYTES,...] [--baud B]
//                             [--traffic]
//
// --traffic shows 通信监视 during the download, so every byte group also becomes a row.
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
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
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
#include "ui_text.h"

namespace {

using namespace vktm::sim;

constexpr int kProbePostMs = 5;
constexpr int kActionBoundMs = 300000;  // no one action of the bench takes this long

// The files the operator would pick: handed in instead of a file dialog.
class GivenFiles : public CFileChooser {
  public:
    explicit GivenFiles(QStringList files) : files_(std::move(files)) {}
    std::optional<QString> OpenFile(QWidget*, const FileRequest&) override { return {}; }
    QStringList OpenFiles(QWidget*, const FileRequest&) override { return files_; }
    std::optional<QString> SaveFile(QWidget*, const FileRequest&) override { return {}; }

  private:
    QStringList files_;
};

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
    QStringList shown;
};

const QEvent::Type kProbeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

struct ProbeEvent : QEvent {
    explicit ProbeEvent(qint64 postedNs) : QEvent(kProbeEvent), posted(postedNs) {}
    qint64 posted;
};

// Lives on the GUI thread: the delay of each probe event from posting to delivery.
class LatencyProbe : public QObject {
  public:
    explicit LatencyProbe(const QElapsedTimer& clock) : clock_(clock) {}
    bool event(QEvent* e) override {
        if (e->type() != kProbeEvent)
            return QObject::event(e);
        latenciesNs.push_back(clock_.nsecsElapsed() - static_cast<ProbeEvent*>(e)->posted);
        return true;
    }
    std::vector<qint64> latenciesNs;

  private:
    const QElapsedTimer& clock_;
};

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
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&window.Runner(), &CActionRunner::BusyChanged, &loop, [&](bool busy) {
        if (!busy) {
            ended = true;
            loop.quit();
        }
    });
    QTimer::singleShot(0, button, [button] { button->click(); });
    QTimer::singleShot(kActionBoundMs, &loop, &QEventLoop::quit);
    loop.exec();
    return ended;
}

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

std::optional<RunResult> OneRun(const QStringList& files, int intervalMs, size_t expectedFiles,
                                int baud, bool traffic) {
    auto line = std::make_shared<Line>(LineConfig{{1}, baud});
    auto converter = ConverterEndpoint::OnFreeLoopback(line);
    GivenFiles chooser(files);
    CountingBoxes boxes;
    CTestDlg window(chooser, boxes);
    window.show();
    if (traffic)
        window.findChild<QAbstractButton*>(QStringLiteral("trafficButton"))->click();
    Control<QAbstractButton>(&window, 1022)->click();  // IP mode
    Control<QLineEdit>(&window, 1033)->setText(QString::fromStdString(converter->Ip()));
    Control<QLineEdit>(&window, 1008)->setText(QString::number(converter->TcpPort()));
    Control<QLineEdit>(&window, 1009)->setText(QStringLiteral("1"));
    if (!RunAction(window, Control<QAbstractButton>(&window, 1010)))
        return std::nullopt;

    QTabWidget* tabs = window.Sheet();
    QWidget* page = nullptr;
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QStringLiteral("文件下载")) {
            tabs->setCurrentIndex(i);
            page = tabs->widget(i);
        }
    }
    if (!page || !RunAction(window, Control<QAbstractButton>(page, 1027)))
        return std::nullopt;

    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> gaps;
    qint64 last = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
            gaps.push_back(now - last);
        last = now;
    });
    tick.start(intervalMs);
    LatencyProbe probe(clock);
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop.load()) {
            QCoreApplication::postEvent(&probe, new ProbeEvent(clock.nsecsElapsed()));
            std::this_thread::sleep_for(std::chrono::milliseconds(kProbePostMs));
        }
    });

    const qint64 start = clock.nsecsElapsed();
    const bool ended = RunAction(window, Control<QAbstractButton>(page, 1026));
    const qint64 end = clock.nsecsElapsed();
    stop.store(true);
    poster.join();
    tick.stop();
    QCoreApplication::sendPostedEvents(&probe, kProbeEvent);

    const QString log = window.LogBox()->toPlainText();
    if (!ended || !log.endsWith(QStringLiteral("字库图标下载成功！\n")) ||
        line->Snapshot(1).fontIcons.files.size() != expectedFiles) {
        std::fprintf(stderr, "the download did not succeed; log:\n%s\n", log.toUtf8().constData());
        return std::nullopt;
    }
    RunResult r;
    QCoreApplication::processEvents();  // the last batch of rows
    r.trafficRows = window.Traffic()->Model()->rowCount();
    r.downloadS = (end - start) / 1e9;
    r.firings = gaps.size() + 1;
    r.maxGapMs = Percentile(gaps, 1.0);
    r.p99GapMs = Percentile(gaps, 0.99);
    r.maxLatencyMs = Percentile(probe.latenciesNs, 1.0);
    r.p99LatencyMs = Percentile(probe.latenciesNs, 0.99);
    return r;
}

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
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    CTestApp::ApplyLook();

    int runs = 3;
    int intervalMs = 2;
    int baud = 19200;
    bool traffic = false;
    std::vector<size_t> sizes{4096, 6144, 8192};
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--interval") && i + 1 < argc)
            intervalMs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--sizes") && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else if (!std::strcmp(argv[i], "--baud") && i + 1 < argc)
            baud = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--traffic"))
            traffic = true;
        else
            runs = std::atoi(argv[i]);
    }
    if (runs <= 0 || intervalMs <= 0 || sizes.empty() || baud <= 0) {
        std::fprintf(stderr,
                     "usage: %s [RUNS] [--interval MS] [--sizes BYTES,BYTES,...] [--baud B] "
                     "[--traffic]\n",
                     argv[0]);
        return 2;
    }

    std::string dir = (std::filesystem::temp_directory_path() / "gui-stall-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    // The window starts without the user's remembered settings.
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    QStringList files;
    size_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const std::string name = (i % 2 ? "Pri_icon" : "Dis_font") + std::to_string(i + 1);
        const std::filesystem::path path = std::filesystem::path(dir) / name;
        std::ofstream out(path, std::ios::binary);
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
    std::filesystem::remove_all(dir);
    return status;
}
