#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"

namespace vktm::sim {

// Bytes the line sends back to the console, due at a time; or, for a converter, the order to
// drop the data connection at that time.
struct Emission {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool dropConnection = false;
};

}  // namespace vktm::sim
