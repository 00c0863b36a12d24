// Runs a program with a bound on its run time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dbtest {

struct CommandResult {
    int exitCode = -1;  // -1 when it did not end by itself
    bool timedOut = false;
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (searched in PATH) with `input` as standard input (/dev/null when empty);
// killed after `timeoutSeconds`. `asPostgres`: as the system user postgres when running as
// root.
CommandResult RunCommand(std::vector<std::string> argv, int timeoutSeconds,
                         const std::filesystem::path& input = {}, bool asPostgres = false);

// Throws std::runtime_error with the output unless the program ran and exited with 0.
void RunChecked(const std::vector<std::string>& argv, int timeoutSeconds,
                const std::filesystem::path& input = {}, bool asPostgres = false);

// A new folder under /tmp named prefix-XXXXXX.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

}  // namespace dbtest
