// The process's stop request: a signal handler asks, and every wait that must not outlast the
// user's patience (opening a link, a converter's negotiation, an adapter coming back) watches
// for it. A command exchange already under way is left to finish within its own time-out, so
// that what it collected is acknowledged and nothing is taken twice.
#pragma once

#include "runtime/types.h"

// Safe in a signal handler: sets the request and wakes every poll on InterruptFd().
VKRT_API void RequestInterrupt() noexcept;
VKRT_API bool InterruptRequested() noexcept;
// Readable while a request stands; add it to a poll set to end the wait at once.
VKRT_API int InterruptFd() noexcept;
// For a long-lived process (the window) that goes on after a stopped action.
VKRT_API void ClearInterrupt() noexcept;
