// Waiting on one monotonic deadline with poll(), whose time-out is in whole milliseconds.
#pragma once

#include <chrono>
#include <climits>
#include <cstdint>

namespace trelkon {

using SteadyClock = std::chrono::steady_clock;

// Milliseconds left until the deadline, rounded up so a poll never wakes before it.
inline int RemainingMs(SteadyClock::time_point now, SteadyClock::time_point deadline) {
    if (deadline <= now)
        return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Adds a millisecond count that may be as large as a 64-bit product without overflowing.
inline SteadyClock::time_point AddMs(SteadyClock::time_point start, uint64_t ms) {
    constexpr uint64_t kLongest = uint64_t{1} << 40;  // about 35 years
    return start + std::chrono::milliseconds(static_cast<int64_t>(ms < kLongest ? ms : kLongest));
}

}  // namespace trelkon
