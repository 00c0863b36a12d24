// One terminal's row of a site survey: whether it answers, its error report, version, GID
// and clock, and how far that clock is from this computer's. A quiet flow over the line's
// operations: it reads values and writes no log lines.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "runtime/types.h"

class TerminalOperations;

struct TerminalSurvey {
    std::string line;  // the line's name in the lines file
    int address = 0;
    bool answered = false;                // the state poll got a reply
    BYTE errorCode = 0, requestCode = 0;  // the terminal's error report (0: none)
    std::optional<USHORT> version;
    std::optional<std::array<ULONG, 2>> gid;
    std::optional<DATE> clock;           // the terminal's clock, when it sent a date
    std::optional<double> driftSeconds;  // its clock minus this computer's
    // Asked for, the clock did not come as a date (no reply, a cut or foreign reply, month 13).
    bool clockUnreadable = false;
    std::string failure;  // a component error's text, empty otherwise
    // No answer, an error, an unreadable clock, drift beyond.
    bool NeedsAttention(double maxDriftSeconds) const;
};

// Polls `address` on the open link (state; then version, GID and clock when it answered) and
// never throws: a component error ends in `failure`. The state poll waits as a line scan's
// closing pass does, so an absent terminal costs a scan's wait, not a command's; the exchanges
// of one that answered get their full time. Stops between two exchanges when `stop()` turns
// true.
TerminalSurvey SurveyTerminal(TerminalOperations& ops, const std::string& line, int address,
                              const std::function<bool()>& stop = {});
