#pragma once

#include <cstdint>
#include <vector>

#include "sim/clock.h"

namespace vktm::sim {

// How bytes reach the console.
enum class Arrival {
    Clean,  // as they were sent
    Echo,   // the console's own bytes heard back on the line (clean too)
    Noise,  // each with a framing error: as the console's port marks them where it can, as
            // garbage where it cannot (a converter's data connection)
};

// Bytes the line sends back to the console, due at a time; or, for a converter, the order to
// drop the data connection at that time.
struct Emission {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
    bool dropConnection = false;
    Arrival arrival = Arrival::Clean;
};

}  // namespace vktm::sim
