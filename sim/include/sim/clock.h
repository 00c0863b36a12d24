#pragma once

#include <chrono>

namespace vktm::sim {

// Monotonic clock for due times, gaps and delays on the line.
using Clock = std::chrono::steady_clock;

}  // namespace vktm::sim
