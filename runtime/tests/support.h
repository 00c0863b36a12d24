// Test support: a fresh registry file per test and bounded runs of helper programs.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// posix_spawn is passed this, so a child inherits the current environment, including VKTM_REGISTRY
// as set by TempRegistry.
extern char** environ;

// Points VKTM_REGISTRY at "classes.reg" in a new temporary directory for its lifetime.
class TempRegistry {
  public:
    TempRegistry() {
        // mkdtemp rewrites the X characters in place, so the pattern must be a writable array and
        // not a literal pointer.
        char pattern[] = "/tmp/vkrt-test-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        // setenv's overwrite flag of 1 replaces any value already set.
        path_ = dir_ + "/classes.reg";
        ::setenv("VKTM_REGISTRY", path_.c_str(), 1);
    }
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;
    ~TempRegistry() {
        ::unsetenv("VKTM_REGISTRY");
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing, and a failed removal is
        // ignored.
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }

  private:
    std::string dir_, path_;
};

inline std::string ReadWholeFile(const std::string& path) {
    // A file that cannot be opened gives an empty string, because inserting an empty stream buffer
    // writes nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct ProcessResult {
    int exitCode = -1;  // -1 when it did not exit normally within the bound
    std::string errorText;
};

// Runs a program with the current environment, its stderr captured, for at most `limit`.
inline ProcessResult RunProcess(const std::vector<std::string>& args,
                                std::chrono::seconds limit = std::chrono::seconds(30)) {
    char errPattern[] = "/tmp/vkrt-stderr-XXXXXX";
    // mkstemp creates and opens the file, and the child's stderr is duplicated onto it, so its
    // messages can be read back after it exits.
    int errFd = ::mkstemp(errPattern);
    if (errFd < 0)
        throw std::runtime_error("mkstemp failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the program.
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errFd);
    ProcessResult result;
    if (rc == 0) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        // Polls every 10 ms without blocking. Past the deadline it kills the child, reaps it and
        // marks status -1, so exitCode stays -1. A child ended by a signal also leaves -1, because
        // WIFEXITED is false.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (status != -1 && WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
    }
    // If the spawn itself failed, exitCode stays -1 and the file is still read and removed.
    result.errorText = ReadWholeFile(errPattern);
    ::unlink(errPattern);
    return result;
}
