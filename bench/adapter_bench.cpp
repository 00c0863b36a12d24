// Adapters as people own them, on simulated lines paced like real ones:
//   - a voice download at 115200 baud through a line whose adapter echoes every byte, against
//     the wire time of the bytes both ways (the echo shares the wire time of its send) and
//     against the same download on a line without echo;
//   - the line check of a line whose three terminals answer only at 115200, tried from 19200.
//
//   build/bin/adapter_bench [--vktm PATH] [--kib N]
//
// vktm runs as its own process, as a user runs it; the simulated lines run in this one.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/line.h"
#include "sim/pty_endpoint.h"

extern char** environ;

namespace {

using namespace vktm::sim;
using Clock = std::chrono::steady_clock;

std::string g_vktm = VKTM_PATH;

// Runs vktm on serial port 9 = `device`, its output to /dev/null; seconds and exit status.
std::pair<double, int> Vktm(const std::string& device, const std::vector<std::string>& args) {
    std::vector<std::string> all{g_vktm, "--port", "9"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env{"VKTM_COM9=" + device};
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "VKTM_COM", 8) != 0)
            env.push_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, g_vktm.c_str(), &files, nullptr, argv.data(), envp.data()) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A WAV file of `dataLength` bytes of sound.
std::string WriteWav(const std::string& path, uint32_t dataLength) {
    std::vector<uint8_t> b(44 + dataLength, 0x80);
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    std::memcpy(b.data(), "RIFF", 4);
    put32(4, 36 + dataLength);
    std::memcpy(b.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    b[20] = 1;
    b[22] = 1;
    put32(24, 8000);
    put32(28, 8000);
    b[32] = 1;
    b[34] = 8;
    std::memcpy(b.data() + 36, "data", 4);
    put32(40, dataLength);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return path;
}

void Download(bool echo, uint32_t kib) {
    constexpr int kBaud = 115200;
    LineConfig config;
    config.baud = kBaud;
    config.echo = echo;
    auto line = std::make_shared<Line>(config);
    // Bytes on the wire: the console's and the answers; an echo shares its send's wire time.
    std::atomic<size_t> wire{0};
    line->SetTraceSink([&](const TraceEvent& e) {
        const bool in =
            e.kind == TraceEvent::Kind::AddressIn || e.kind == TraceEvent::Kind::FrameIn;
        const bool answer = e.kind == TraceEvent::Kind::Out && e.note != "echo";
        if (in || answer)
            wire += e.bytes.size();
    });
    PtyEndpoint pty(line);
    char folder[] = "/tmp/adapter-bench-XXXXXX";
    if (!mkdtemp(folder))
        return;
    const std::string wav = WriteWav(std::string(folder) + "/0001.wav", kib * 1024);
    const auto [seconds, status] =
        Vktm(pty.SlavePath(), {"--baud", std::to_string(kBaud), "--echo", echo ? "on" : "off",
                               "--addr", "1", "voice", wav});
    const double wireSeconds = wire * 11.0 / kBaud;
    std::printf(
        "voice download, %u KiB at %d baud, %s: %.2f s, wire time %.2f s: %.1f %% "
        "(exit %d)\n",
        kib, kBaud, echo ? "echoing line, --echo on" : "line without echo", seconds, wireSeconds,
        100 * wireSeconds / seconds, status);
    std::filesystem::remove_all(folder);
}

void LineCheck() {
    LineConfig config;
    config.addresses = {1, 2, 3};
    config.onlyBaud = 115200;
    auto line = std::make_shared<Line>(config);
    PtyEndpoint pty(line);
    const auto [seconds, status] = Vktm(pty.SlavePath(), {"line-check"});
    std::printf(
        "line-check 1-32, 3 terminals answering at 115200 only, from 19200: %.2f s "
        "(exit %d)\n",
        seconds, status);
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t kib = 16;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--vktm") == 0)
            g_vktm = argv[i + 1];
        else if (std::strcmp(argv[i], "--kib") == 0)
            kib = static_cast<uint32_t>(std::atoi(argv[i + 1]));
    }
    Download(false, kib);
    Download(true, kib);
    LineCheck();
    return 0;
}
