// vktm-sim: a simulated terminal line for demos, benchmarks and tests of the console.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>

#include "options.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"
#include "sim/records_file.h"
#include "sim/sample_trades.h"
#include "translated.h"
#include "user_language.h"
#include "vktm_version.h"

using namespace vktm::sim;

namespace {

void SeedTerminals(Line& line, const Options& o) {
    // Loads the records first, then per-terminal settings and sample trades, then fault rules. All
    // of this runs before any endpoint is given the line.
    for (const auto& path : o.recordFiles) {
        for (const auto& e : LoadRecordsFile(path)) {
            // Each record goes to the terminal named by its entry's address.
            line.With(e.address, [&](Terminal& t) { t.State().records.push_back(e.record); });
        }
    }
    const auto now = std::chrono::system_clock::now();
    for (uint8_t a : line.Addresses()) {
        line.With(a, [&](Terminal& t) {
            auto& s = t.State();
            // Every terminal gets the same clock offset and delays from the options.
            s.clockOffset = std::chrono::seconds(o.clockOffset);
            s.restartDelay = std::chrono::milliseconds(o.restartMs);
            s.eraseDelay = std::chrono::milliseconds(o.eraseMs);
            // Without this option, a terminal keeps its own hardware version.
            if (o.version) {
                s.hardwareVersion = *o.version;
            }
            s.taskNumber = o.task;
            if (o.sampleTrades > 0) {
                // Trades end at the terminal's clock, which is local time plus the offset, and
                // start 7 minutes per trade earlier. Ten trades, for example, start 70 minutes
                // before the end.
                const int64_t end = LocalSeconds(now) + o.clockOffset;
                AddSampleTrades(t, o.sampleTrades,
                                SecondsToCivil(end - int64_t{7} * 60 * o.sampleTrades),
                                static_cast<uint32_t>(o.seed));
            }
        });
        for (const auto& f : o.faults) {
            // A rule with no address goes to every terminal, and each terminal gets its own copy,
            // so times and skip run down separately for each one.
            if (!f.address || *f.address == a) {
                line.AddFault(a, f.rule);
            }
        }
    }
    // Set once for the whole line and shared by all terminals.
    line.SetRandomFaults(o.random);
    line.SetConverterUnanswered(o.converterUnanswered);
}

}  // namespace

int main(int argc, char** argv) {
    UseUserLanguage("vktm-sim");
    Options o;
    try {
        o = ParseOptions(argc, argv);
    } catch (const std::exception& e) {
        // Bad options exit with status 2.
        std::cerr << TextFormat(_("vktm-sim: %s\n(try --help)\n"), e.what());
        return 2;
    }
    if (o.help) {
        std::cout << Usage();
        return 0;
    }
    if (o.programVersion) {
        std::cout << "vktm-sim " VKTM_VERSION_TEXT "\n";
        return 0;
    }

    // Endpoint threads inherit this mask, so only sigwait below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    try {
        LineConfig config;
        config.addresses = o.addresses;
        config.baud = o.baud;
        config.frameGap = std::chrono::milliseconds(o.frameGapMs);
        config.seed = o.seed;
        config.echo = o.echo;
        config.onlyBaud = o.onlyBaud;
        config.noiseOffRate = o.noiseOffRate;
        // Held by a shared pointer so that the endpoints can keep the line alongside main.
        auto line = std::make_shared<Line>(config);
        SeedTerminals(*line, o);
        // Trace events go to stderr, one per line, leaving stdout for the lines that other
        // processes read.
        if (o.trace) {
            line->SetTraceSink(
                [](const TraceEvent& e) { std::fprintf(stderr, "%s\n", FormatTrace(e).c_str()); });
        }

        std::unique_ptr<PtyEndpoint> pty;
        std::unique_ptr<ConverterEndpoint> converter;
        if (o.pty) {
            pty = std::make_unique<PtyEndpoint>(line);
            // The slave path is printed and flushed at once, so a process reading stdout can open
            // it while the simulator keeps running.
            std::printf("%s\n", pty->SlavePath().c_str());
            std::fflush(stdout);
        }
        if (o.Converter()) {
            ConverterOptions co;
            co.ip = o.ip;
            co.tcpPort = o.tcpPort;
            co.answer = o.converterAnswer;
            converter = std::make_unique<ConverterEndpoint>(line, co);
            // Read by scripts and tests: never translated.
            std::printf("converter %s tcp %u udp %u\n", converter->Ip().c_str(),
                        converter->TcpPort(), converter->ControlPort());
            std::fflush(stdout);
        }
        // Written to stderr so that stdout carries only the path and converter lines.
        std::fprintf(stderr, _("vktm-sim: %zu terminal(s) on the line; SIGINT or SIGTERM stops\n"),
                     line->Addresses().size());

        int sig = 0;
        // Blocks until SIGINT or SIGTERM arrives; with the signals masked everywhere else, only
        // this call receives them.
        sigwait(&stopSignals, &sig);
        // Stops the converter first, then the pty, before the scope that owns them ends.
        if (converter) {
            converter->Stop();
        }
        if (pty) {
            pty->Stop();
        }
        std::fputs(_("vktm-sim: stopped\n"), stderr);
    } catch (const std::exception& e) {
        // Setup failures exit with status 1, including an empty or repeated address list rejected
        // by Line.
        std::cerr << "vktm-sim: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
