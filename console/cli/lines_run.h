// A run over many lines: one worker thread per line, the lines at once; on one line the
// terminals one after another (the bus is half-duplex), each polled, then given the action.
#pragma once

#include <vector>

#include "cli_actions.h"
#include "cli_options.h"
#include "lines_file.h"

// Reads the lines file named by the options; throws UsageError naming a bad row.
std::vector<LineSpec> ReadLines(const CliOptions& options);

// The exit status: 0 when every terminal of every line succeeded, 130 after SIGINT or SIGTERM,
// which stops every line between two exchanges.
int RunLines(const CliOptions& options, const CliAction& action,
             const std::vector<LineSpec>& lines);
