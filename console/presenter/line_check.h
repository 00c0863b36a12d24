// Checking a line before working on it: which device and driver, whether the port holds the
// ninth bit, whether the line echoes, at which common rate the terminals answer, and what noise
// arrives when a reply is due. One plain line each, with what to do.
#pragma once

#include <vector>

#include "terminal_operations.h"

struct LineCheckPlan {
    std::vector<int> addresses;  // polled at each rate, in this order (default 1-32)
    // Tried in this order; the check stops at the first rate where a terminal answers.
    std::vector<long> rates{19200, 115200, 921600, 9600, 38400, 57600};
    // Advice names the window's controls ("串口设置…") rather than vktm's options.
    bool inWindow = false;
};

class LineCheck {
  public:
    // `operations` must outlive the check.
    explicit LineCheck(TerminalOperations& operations) : ops_(operations) {}

    // Opens the link itself at each rate it tries: one line per finding and a "line-check"
    // result. 1 when the line is usable. A cancel request stops it between two polls; its
    // last line then says how far it got.
    int Run(const LineCheckPlan& plan);

  private:
    TerminalOperations& ops_;
};
