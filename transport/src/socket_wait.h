// Waiting on one socket until a deadline. While a link opens, a stop request
// (runtime/interrupt.h) ends the wait as well; a command exchange under way is never cut.
#pragma once

#include "deadline.h"

namespace trelkon {

enum class Waited { Ready, TimedOut, Stopped, Failed };

// Waits for `events` on fd; Stopped only when `stoppable`.
Waited WaitOn(int fd, short events, SteadyClock::time_point deadline, bool stoppable);

}  // namespace trelkon
