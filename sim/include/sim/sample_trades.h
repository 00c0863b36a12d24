#pragma once

#include <cstdint>

#include "sim/civil_time.h"
#include "sim/terminal.h"

namespace vktm::sim {

// Adds `count` plausible trades to a terminal, seven minutes apart from `first`, with a goods
// record after every fifth; the same seed gives the same trades.
void AddSampleTrades(Terminal& terminal, int count, CivilTime first, uint32_t seed);

}  // namespace vktm::sim
