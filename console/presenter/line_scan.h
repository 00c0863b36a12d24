// Scanning a line: which addresses answer a state poll, and how long to wait for one that
// does not. An absent terminal must cost a short wait, not the 2 s of an ordinary poll.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_operations.h"

struct ScanPlan {
    std::vector<int> addresses;  // in the order polled
    // The wait of the closing pass over the silent addresses, in ms; 0: from the line.
    int waitMs = 0;
};

// Addresses from..to.
std::vector<int> AddressRange(int from, int to);

// Wire time of `bytes` bytes at `baud` (11 bit times each: start, 8 data, parity, stop), ms.
inline double WireMs(int bytes, int baud) {
    return baud > 0 ? bytes * 11 * 1000.0 / baud : 0.0;
}

// The poll's own bytes: the address byte out, the six-byte state frame back.
inline double PollWireMs(int baud) {
    return WireMs(7, baud);
}

// The closing pass's wait when none is given: room for a slow terminal, yet 255 silent
// addresses take seconds, not minutes.
inline int FullScanWaitMs(int baud) {
    return std::max(50, static_cast<int>(2 * PollWireMs(baud)) + 30);
}

// The shortest wait of a read on the network serial converter: its receives wait 50 ms.
constexpr int kConverterReceiveMs = 50;

// The first pass's wait: the poll's wire time plus three times the slowest turnaround
// measured so far on this line, with a 10 ms floor, never above the full wait.
inline int QuickScanWaitMs(int baud, double slowestTurnaroundMs, int fullWaitMs) {
    const double wait = PollWireMs(baud) + std::max(10.0, 3 * slowestTurnaroundMs);
    return std::min(fullWaitMs, static_cast<int>(wait + 0.999));
}

class LineScan {
  public:
    // `operations` must outlive the scan.
    explicit LineScan(TerminalOperations& operations) : ops_(operations) {}

    // Polls every address of the plan's range and reads each terminal that answers: a line and
    // a "terminal" result each, then a summary line. Stops between two polls on a cancel
    // request (kCancelled). Progress runs from 0 to twice the number of addresses. The link
    // must be open.
    int Run(const ScanPlan& plan);
    static constexpr std::string_view kCancelled = "扫描已取消。";

  private:
    struct Stop {};  // ends the scan between two polls
    // One address of a scan: false when it is silent within `waitMs`.
    bool ScanAddress(int address, int waitMs, double& turnaroundMs);
    // After a scan: polls `selected` (-1: none was, nothing to do) so that commands go to it
    // again, and says in the log whether it answered.
    void Reselect(LONG selected);

    TerminalOperations& ops_;
};
