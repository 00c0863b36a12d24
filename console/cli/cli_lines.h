// vktm --lines: reads the lines file, runs the action on every line (lines_run.h) with the
// rows and lines of each written as they come, and ends with a summary per line.
#pragma once

#include <vector>

#include "cli_actions.h"
#include "cli_options.h"
#include "lines_file.h"
#include "traced_sessions.h"

// Reads the lines file named by the options; throws UsageError naming a bad row.
std::vector<LineSpec> ReadLines(const CliOptions& options);

// The exit status: 0 when every terminal of every line succeeded, 130 after SIGINT or SIGTERM,
// which stops every line between two exchanges. Each line's session is in `traced` while the
// line runs.
int RunLines(const CliOptions& options, const CliAction& action, const std::vector<LineSpec>& lines,
             TracedSessions& traced);
