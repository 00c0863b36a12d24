#pragma once

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "sim/clock.h"

namespace vktm::sim {

// poll() until an fd is ready or `due` passes (no due: until ready). Sub-millisecond
// precision, so paced bytes leave on time.
inline int PollUntil(pollfd* fds, nfds_t n, std::optional<Clock::time_point> due) {
    if (!due) {
        return ppoll(fds, n, nullptr, nullptr);
    }
    const auto left = std::max(*due - Clock::now(), Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    return ppoll(fds, n, &ts, nullptr);
}

}  // namespace vktm::sim
