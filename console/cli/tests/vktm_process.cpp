/*
 * Starts a program as a child with its three standard streams on pipes, feeds it the given input,
 * and gathers its standard output and error until both close or a time limit passes. RunVktm hands
 * the built vktm's path to RunProgram, which builds the child's environment with VktmEnvironment
 * and records the child's pid in a shared atomic so RunningVktm can report it while the run lasts.
 * After the read loop the child is killed on timeout, then reaped, and its exit code is stored,
 * with -1 for any end other than a normal exit.
 */
#include "vktm_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// Pid of the child now running, 0 between runs; atomic because RunningVktm may be read from
// another thread while RunProgram blocks in its read loop.
std::atomic<pid_t> running{0};

// Builds the null-terminated char* array that posix_spawn wants; the pointers point into `texts`,
// so that vector must stay alive and unresized while the array is used.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

// Filters the inherited entries first, then adds LC_ALL only when `extra` lacks it, then appends
// every entry of `extra`, so an `extra` naming LANG or a VKTM_ variable puts it back. E.g. extra
// {"VKTM_HOME": "/tmp/x"} gives the filtered environment, then "LC_ALL=C.UTF-8", then
// "VKTM_HOME=/tmp/x".
std::vector<std::string> VktmEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // LANGUAGE picks a catalogue even in C.UTF-8.
        if (entry.rfind("VKTM_", 0) == 0 || entry.rfind("LC_", 0) == 0 ||
            entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    if (!extra.count("LC_ALL"))
        env.push_back("LC_ALL=C.UTF-8");
    for (const auto& [name, value] : extra)
        env.push_back(name + "=" + value);
    return env;
}

VktmRun RunVktm(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                const std::string& input, int limitSeconds,
                const std::function<void(const VktmRun& sofar)>& onOutput) {
    return RunProgram(VKTM_PATH, args, env, input, limitSeconds, onOutput);
}

VktmRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::string& input,
                   int limitSeconds, const std::function<void(const VktmRun& sofar)>& onOutput) {
    VktmRun run;
    int in[2], out[2], err[2];
    // All pipe ends are close-on-exec, so the child receives only the ends that the dup2 actions
    // place on 0, 1 and 2, which clear the flag on the new descriptors.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // argv[0] is the path itself, followed by the caller's arguments.
    std::vector<std::string> argv{path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = VktmEnvironment(env);
    auto argvp = Pointers(argv);
    auto envpp = Pointers(envp);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, path.c_str(), &actions, nullptr, argvp.data(), envpp.data());
    posix_spawn_file_actions_destroy(&actions);
    // Recorded only after a successful spawn, so RunningVktm never returns the initial -1.
    if (spawned == 0)
        running = pid;
    // The parent's copies of the child's ends must go now; with out[1] or err[1] still open here,
    // reads would never see end-of-file after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // On spawn failure the remaining parent ends are closed and the run returns with status -1 and
    // no output.
    if (spawned != 0) {
        ADD_FAILURE() << "spawn " << path << ": " << std::strerror(spawned);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        return run;
    }
    // The input is small; a child that does not read it gets EPIPE, which is ignored.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
        const ssize_t written = write(in[1], input.data(), input.size());
        (void)written;
    }
    // Closing the write end gives the child end-of-file on standard input, also when no input was
    // written.
    close(in[1]);

    // One deadline for the whole run, so each poll waits only for the time still left rather than
    // restarting the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    // Counts streams not yet at end-of-file; the loop ends when both child outputs close, not when
    // the child exits.
    int open = 2;
    bool timedOut = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        // An interrupted poll loops back and recomputes the time left; any other poll failure ends
        // reading as if both streams were done.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, so a closed stream produces the 0 or error
            // read that retires it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
                // Called after every chunk from either stream, with both strings as gathered so
                // far and status still -1.
                if (onOutput)
                    onOutput(run);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // The kill comes before waitpid so the wait cannot block on a hung child; the test fails, but
    // output collected so far is still returned.
    if (timedOut) {
        kill(pid, SIGKILL);
        ADD_FAILURE() << path << " still running after " << limitSeconds << " s";
    }
    // Closes whichever streams were still open after a timeout or a poll failure.
    for (auto& f : fds) {
        if (f.fd >= 0)
            close(f.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    running = 0;
    // A child ended by a signal, including the SIGKILL above, gets status -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

pid_t RunningVktm() {
    return running;
}
