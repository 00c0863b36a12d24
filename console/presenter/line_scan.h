// Scanning a line: which addresses answer a state poll, and how long to wait for one that
// does not. An absent terminal must cost a short wait, not the 2 s of an ordinary poll.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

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
