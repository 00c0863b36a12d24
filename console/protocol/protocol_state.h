// Protocol state shared by every CTerminalProtocol of one thread: the terminal selected by the
// last state poll and the two flags that make the first trade request of a run differ from
// the following ones. It survives closing the link. Each thread that drives a line (the
// window's worker, one worker per line of a many-line run) has its own.
#pragma once

#include <atomic>

#include "runtime/types.h"

struct SharedProtocolState {
    std::atomic<LONG> lastPolledAddress{-1};
    std::atomic<bool> readStart{true};
    std::atomic<bool> recollectStart{true};
};

SharedProtocolState& ProtocolState();
