// vktm survey: every listed terminal polled for its state, version, GID and clock, the lines
// at once; a row per terminal as it is surveyed, or the Prometheus text once all are.
#pragma once

#include <vector>

#include "cli_options.h"
#include "lines_file.h"
#include "traced_sessions.h"

inline constexpr int kDefaultMaxDriftSeconds = 60;

// The lines of a survey: those of the lines file, or the one line of the link options with
// the terminals of the action's ADDRESSES. Throws UsageError.
std::vector<LineSpec> SurveyLines(const CliOptions& options);

// 0 when every terminal answered without an error report and its clock read within --max-drift,
// 1 when one did not or a line could not be run, 130 after SIGINT or SIGTERM (which stops
// every line between two exchanges).
int RunSurvey(const CliOptions& options, const std::vector<LineSpec>& lines,
              TracedSessions& traced);
