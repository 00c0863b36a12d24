// The start of vktm-gui: from starting the process to its first shown window.
//
//   build/bin/gui_start_bench [RUNS] [--gui PATH]
//
// Each run starts the real program with VKTM_GUI_BENCH_SHOWN set; it prints the monotonic time
// of its first exposed and painted window and ends. The first run (caches may be cold) is shown
// apart.
// Platforms: offscreen, and an X server under xvfb-run when that is installed (this program
// runs itself under xvfb-run for that row, so the server starts once for all runs).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr const char* kCaption = "VK-TM300 收费机测试软件";  // the main window title
constexpr int kRunBoundMs = 20000;  // a window that never shows does not hang the bench

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // its stdout
};

// Starts `argv` with `extraEnv` added to ours, stdout on a pipe and stderr discarded.
std::optional<Child> Spawn(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extraEnv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    std::vector<std::string> envStore = extraEnv;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        const bool overridden = std::any_of(extraEnv.begin(), extraEnv.end(), [&](auto& x) {
            return x.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!overridden)
            envStore.push_back(entry);
    }
    std::vector<char*> envp, args;
    for (auto& e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = argv;
    for (auto& a : argStore)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    return Child{pid, fds[0]};
}

// Everything the child writes, until it ends or `boundMs` passes (then it is killed).
std::string ReadAll(const Child& child, int boundMs, bool* timedOut) {
    std::string text;
    const long long deadline = NowNs() + boundMs * 1000000LL;
    *timedOut = false;
    for (;;) {
        const long long left = (deadline - NowNs()) / 1000000;
        if (left <= 0) {
            *timedOut = true;
            kill(child.pid, SIGTERM);  // lets xvfb-run stop its server
            break;
        }
        pollfd p{child.out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(child.out);
    int status = 0;
    waitpid(child.pid, &status, 0);
    return text;
}

// Milliseconds from starting vktm-gui to its first shown window; nullopt when it failed.
std::optional<double> OneStart(const std::string& gui, const std::string& platform) {
    const long long start = NowNs();
    const auto child = Spawn({gui}, {"QT_QPA_PLATFORM=" + platform, "VKTM_GUI_BENCH_SHOWN=1"});
    if (!child)
        return std::nullopt;
    bool timedOut = false;
    const std::string out = ReadAll(*child, kRunBoundMs, &timedOut);
    long long shown = 0;
    // Another window first (a message box saying why the main one failed) is a failure.
    if (timedOut || std::sscanf(out.c_str(), "shown %lld", &shown) != 1 ||
        out.find(kCaption) == std::string::npos)
        return std::nullopt;
    return (shown - start) / 1e6;
}

// One row of the table: the first run, then min / median / max of the rest.
bool Row(const std::string& gui, const std::string& platform, int runs) {
    std::vector<double> ms;
    std::optional<double> first;
    for (int i = 0; i <= runs; ++i) {
        const auto t = OneStart(gui, platform);
        if (!t) {
            std::printf(
                "%-10s  vktm-gui did not show a window (run it by hand with "
                "QT_QPA_PLATFORM=%s to see why)\n",
                platform.c_str(), platform.c_str());
            return false;
        }
        if (i == 0)
            first = t;
        else
            ms.push_back(*t);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%-10s %5d %9.1f %9.1f %9.1f %9.1f\n", platform.c_str(), runs, *first, ms.front(),
                ms[ms.size() / 2], ms.back());
    std::fflush(stdout);
    return true;
}

bool OnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t from = 0;
    while (from <= dirs.size()) {
        const size_t to = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, to - from) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        from = to + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    std::string gui = VKTM_GUI_PATH;
    bool xcbOnly = false;  // the row under xvfb-run, printed by this program run there
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--gui") && i + 1 < argc)
            gui = argv[++i];
        else if (!std::strcmp(argv[i], "--xcb-row"))
            xcbOnly = true;
        else if (std::atoi(argv[i]) > 0)
            runs = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [RUNS] [--gui PATH]\n", argv[0]);
            return 2;
        }
    }
    if (xcbOnly)
        return Row(gui, "xcb", runs) ? 0 : 1;

    std::printf("vktm-gui start to first shown window, ms (%s)\n", gui.c_str());
    std::printf("%-10s %5s %9s %9s %9s %9s\n", "platform", "runs", "first", "min", "median", "max");
    bool ok = Row(gui, "offscreen", runs);
    if (!OnPath("xvfb-run")) {
        std::printf("%-10s  skipped: xvfb-run is not installed\n", "xcb");
        return ok ? 0 : 1;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    const auto child = Spawn({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", self, "--xcb-row",
                              std::to_string(runs), "--gui", gui},
                             {});
    if (!child) {
        std::printf("%-10s  xvfb-run could not be started\n", "xcb");
        return 1;
    }
    bool timedOut = false;
    const std::string row = ReadAll(*child, kRunBoundMs * (runs + 2), &timedOut);
    std::printf("%s", timedOut ? "xcb         timed out\n" : row.c_str());
    ok = ok && !timedOut && row.find("did not") == std::string::npos;
    return ok ? 0 : 1;
}
