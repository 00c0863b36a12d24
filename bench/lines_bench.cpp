// Whole lines on simulated lines paced like real ones: a scan of 1-255, one action on 32
// terminals of eight lines at once against the same work line after line, a survey of eight
// lines of 32 terminals each way against the busiest line's wire time, and collecting every
// record against the wire time of the records moved.
//
//   build/bin/lines_bench [--vktm PATH] [--records N]
//
// vktm runs as its own process, as a user runs it; the simulated lines run in this one.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/converter_endpoint.h"
#include "sim/line.h"

extern char** environ;

namespace {

using namespace vktm::sim;
using Clock = std::chrono::steady_clock;

std::string g_vktm = VKTM_PATH;

// Runs vktm with `args`, its output to /dev/null; the seconds it took and its exit status.
std::pair<double, int> Vktm(const std::vector<std::string>& args) {
    std::vector<std::string> all{g_vktm};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, g_vktm.c_str(), &files, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

struct SimLine {
    std::shared_ptr<Line> line;
    std::unique_ptr<ConverterEndpoint> converter;

    SimLine(std::vector<uint8_t> addresses, int baud)
        : line(std::make_shared<Line>(LineConfig{std::move(addresses), baud})),
          converter(ConverterEndpoint::OnFreeLoopback(line)) {}

    std::vector<std::string> Link() const {
        return {"--ip", converter->Ip(), "--tcp-port", std::to_string(converter->TcpPort())};
    }
    std::string Url() const {
        return "tcp://" + converter->Ip() + ":" + std::to_string(converter->TcpPort());
    }
};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void Scan() {
    const SimLine sim({5, 77, 200}, 19200);
    const auto [seconds, status] = Vktm(With(sim.Link(), {"--baud", "19200", "scan"}));
    std::printf("scan 1-255, 19200 baud, 3 terminals: %.2f s (exit %d)\n", seconds, status);
}

void ManyLines() {
    constexpr int kLines = 8;
    std::vector<std::unique_ptr<SimLine>> sims;
    std::string all;
    std::vector<std::string> each;
    for (int i = 0; i < kLines; ++i) {
        sims.push_back(std::make_unique<SimLine>(std::vector<uint8_t>{1, 2, 3, 4}, 19200));
        const std::string row = "line" + std::to_string(i) + " " + sims.back()->Url() + " 1-4\n";
        all += row;
        each.push_back(row);
    }
    const auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
        return path;
    };
    char folder[] = "/tmp/lines-bench-XXXXXX";
    if (!mkdtemp(folder))
        return;
    const std::string allPath = write(std::string(folder) + "/all.txt", all);
    const auto [together, status] = Vktm({"--lines", allPath, "clock"});
    double oneByOne = 0;
    for (int i = 0; i < kLines; ++i) {
        const std::string path = write(std::string(folder) + "/" + std::to_string(i), each[i]);
        oneByOne += Vktm({"--lines", path, "clock"}).first;
    }
    std::printf(
        "clock on 32 terminals of 8 lines, 19200 baud: at once %.2f s (exit %d), "
        "line after line %.2f s: %.1f times faster\n",
        together, status, oneByOne, oneByOne / together);
    std::filesystem::remove_all(folder);
}

// Writes `text` to `path`; returns the path.
std::string WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return path;
}

void Survey() {
    constexpr int kLines = 8;
    constexpr int kTerminals = 32;
    constexpr int kBaud = 19200;
    std::vector<uint8_t> addresses;
    for (int a = 1; a <= kTerminals; ++a)
        addresses.push_back(static_cast<uint8_t>(a));
    std::vector<std::unique_ptr<SimLine>> sims;
    std::string all;
    std::vector<std::string> each;
    for (int i = 0; i < kLines; ++i) {
        sims.push_back(std::make_unique<SimLine>(addresses, kBaud));
        each.push_back("line" + std::to_string(i) + " " + sims.back()->Url() + " 1-" +
                       std::to_string(kTerminals) + "\n");
        all += each.back();
    }
    char folder[] = "/tmp/lines-bench-XXXXXX";
    if (!mkdtemp(folder))
        return;
    const auto [together, status] =
        Vktm({"--lines", WriteText(std::string(folder) + "/all.txt", all), "survey"});
    double oneByOne = 0;
    for (int i = 0; i < kLines; ++i)
        oneByOne +=
            Vktm({"--lines", WriteText(std::string(folder) + "/" + std::to_string(i), each[i]),
                  "survey"})
                .first;
    // Per terminal: the address byte and its 6-byte state reply, then version, GID and clock,
    // each a 3-byte request and a reply of 5, 11 and 9 bytes; 11 bit times a byte. The lines
    // are alike, so the busiest is any one of them.
    const double wire = kTerminals * (1 + 6 + 3 + 5 + 3 + 11 + 3 + 9) * 11.0 / kBaud;
    std::printf(
        "survey of %d terminals on each of %d lines, %d baud: at once %.2f s (exit %d), "
        "line after line %.2f s: %.1f times faster; busiest line's wire time %.2f s: %.0f %%\n",
        kTerminals, kLines, kBaud, together, status, oneByOne, oneByOne / together, wire,
        100 * wire / together);
    std::filesystem::remove_all(folder);
}

void Trades(int baud, int records) {
    const SimLine sim({1}, baud);
    for (int i = 0; i < records; ++i) {
        TradeFields f;
        f.cardNumber = 100000 + i;
        f.cardSerial = static_cast<uint32_t>(i);
        f.amountCents = 100 + i;
        f.balanceCents = 50000;
        f.time = CivilTime{2026, 12, 13, 10, 0, 0};
        f.serial = static_cast<uint16_t>(i + 1);
        sim.line->With(1, [&](Terminal& t) { t.AddTrade(f); });
    }
    const auto [seconds, status] =
        Vktm(With(sim.Link(), {"--baud", std::to_string(baud), "--addr", "1", "trades"}));
    // Per record a 4-byte request and a 30-byte reply, 11 bit times a byte; the run's poll
    // and its two closing exchanges are left out, so the ratio is a little low.
    const double wire = records * 34 * 11.0 / baud;
    std::printf("trades, %d records at %d baud: %.2f s, wire time %.2f s: %.0f %% (exit %d)\n",
                records, baud, seconds, wire, 100 * wire / seconds, status);
}

}  // namespace

int main(int argc, char** argv) {
    int records = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--vktm") == 0)
            g_vktm = argv[i + 1];
        else if (std::strcmp(argv[i], "--records") == 0)
            records = std::atoi(argv[i + 1]);
    }
    Scan();
    ManyLines();
    Survey();
    Trades(19200, records);
    Trades(115200, records);
    return 0;
}
