/*
 * Runs an external program with fork and execvp. Its standard input comes from a file, stdout and
 * stderr share one pipe, and a wall-clock deadline kills it. RunCommand reads the pipe while
 * polling for exit. RunChecked turns a nonzero or timed-out result into an exception that carries
 * the output. MakeScratchFolder makes unique folders under /tmp.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace dbtest {

CommandResult RunCommand(std::vector<std::string> argv, int timeoutSeconds,
                         const std::filesystem::path& input, bool asPostgres) {
    if (asPostgres && ::geteuid() == 0)
        argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    CommandResult result;
    int pipeFds[2];
    // O_CLOEXEC keeps these descriptors out of the program. The copies dup2 makes on 0, 1 and 2
    // lose that flag and stay open across exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    int inputFd = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY | O_CLOEXEC);
    if (inputFd < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error("cannot read " + input.string());
    }
    // args point into the strings of argv, which is taken by value and lives until the function
    // returns.
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inputFd, 0);
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::execvp(args[0], args.data());
        // Exit code 127 marks an exec that failed, for example a program not found in PATH.
        _exit(127);
    }
    ::close(inputFd);
    ::close(pipeFds[1]);
    // The parent's copies of the input and the write end are closed before this check, so no
    // descriptor leaks on a failed fork.
    if (pid < 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    bool exited = false;
    bool open = true;
    while (!exited) {
        if (open) {
            pollfd p{pipeFds[0], POLLIN, 0};
            // Each wait lasts at most 100 ms, so exit and the deadline are checked at least ten
            // times a second. A read error is ignored and polled again.
            if (::poll(&p, 1, 100) > 0) {
                char buffer[4096];
                ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
                if (n > 0)
                    result.output.append(buffer, static_cast<size_t>(n));
                else if (n == 0)
                    open = false;
            }
        } else {
            ::usleep(20000);
        }
        // A daemon the program started may keep the pipe open: its end is the program's end.
        exited = ::waitpid(pid, &status, WNOHANG) == pid;
        // After the deadline the child is killed and reaped, so no zombie is left behind.
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
    }
    if (open) {
        ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            result.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    // On a time-out or death by signal, exitCode keeps its -1.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

void RunChecked(const std::vector<std::string>& argv, int timeoutSeconds,
                const std::filesystem::path& input, bool asPostgres) {
    CommandResult r = RunCommand(argv, timeoutSeconds, input, asPostgres);
    if (r.exitCode == 0)
        return;
    // Example message: "psql failed (exit 3): <output>", or "initdb did not end within 60 s:
    // <output>".
    std::string what = argv.empty() ? std::string("(nothing)") : argv[0];
    throw std::runtime_error(what +
                             (r.timedOut
                                  ? " did not end within " + std::to_string(timeoutSeconds) + " s"
                                  : " failed (exit " + std::to_string(r.exitCode) + ")") +
                             ": " + r.output);
}

std::filesystem::path MakeScratchFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so the filled-in pattern is the new folder's path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

}  // namespace dbtest
