// vktm-sim --pty run as its own process: a simulated line behind a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ser2nettest {

class SimPtyProcess {
  public:
    // `args` come after --pty, e.g. {"--addr", "1,2"}.
    explicit SimPtyProcess(std::vector<std::string> args = {}) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        args.insert(args.begin(), {VKTM_SIM_PATH, "--pty"});
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid_, VKTM_SIM_PATH, &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        close(out[1]);
        // The path is the first line it prints, once the pseudo-terminal is served.
        char c = 0;
        while (failed == 0 && read(out[0], &c, 1) == 1 && c != '\n')
            path_ += c;
        close(out[0]);
        if (failed != 0 || path_.empty())
            throw std::runtime_error("vktm-sim --pty did not start");
    }
    ~SimPtyProcess() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    SimPtyProcess(const SimPtyProcess&) = delete;
    SimPtyProcess& operator=(const SimPtyProcess&) = delete;

    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    std::string path_;
};

}  // namespace ser2nettest
