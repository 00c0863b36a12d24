// Listing this computer's serial devices: the library call alone, and `vktm ports` as a user
// runs it (process start to exit, output to /dev/null). The target is under 50 ms for the
// whole command.
//
//   build/bin/ports_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "trelkon/serial_ports.h"

extern char** environ;

namespace {

void BM_ListSerialPorts(benchmark::State& state) {
    size_t devices = 0;
    for (auto _ : state) {
        const auto ports = trelkon::ListSerialPorts();
        devices = ports.size();
        benchmark::DoNotOptimize(ports.data());
    }
    state.counters["devices"] = static_cast<double>(devices);
}
BENCHMARK(BM_ListSerialPorts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VktmPorts(benchmark::State& state) {
    std::string vktm = VKTM_PATH;
    std::string action = "ports";
    char* argv[] = {vktm.data(), action.data(), nullptr};
    for (auto _ : state) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, vktm.c_str(), &files, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&files);
        int status = 0;
        if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("vktm ports failed");
            break;
        }
    }
}
BENCHMARK(BM_VktmPorts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
