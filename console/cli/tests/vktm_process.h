// Runs the built vktm as a child process and collects what it wrote.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct VktmRun {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

// The environment of this process less every VKTM_ variable and every locale setting (LANG,
// LANGUAGE, LC_*), with LC_ALL=C.UTF-8 (a fixed date format, English messages) unless `env`
// names its own, and `env` added: "NAME=value" entries for a child's environment.
std::vector<std::string> VktmEnvironment(const std::map<std::string, std::string>& env = {});

// Runs vktm with `args` and `input` on its standard input, in VktmEnvironment(env). Fails the
// calling test when the child is still running after `limitSeconds`. `onOutput` sees what has
// come so far each time more comes, for tests that act on it while vktm runs.
VktmRun RunVktm(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {}, const std::string& input = {},
                int limitSeconds = 120,
                const std::function<void(const VktmRun& sofar)>& onOutput = {});

// Runs another of the build's programs the same way.
VktmRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env = {},
                   const std::string& input = {}, int limitSeconds = 120,
                   const std::function<void(const VktmRun& sofar)>& onOutput = {});

// The vktm that RunVktm runs at the moment (0 when none), for tests that signal it.
pid_t RunningVktm();
