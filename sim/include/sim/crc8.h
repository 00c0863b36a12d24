#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vktm::sim {

// Frame checksum of the terminal line: CRC-8, polynomial 0x07, MSB first, initial 0, inverted.
uint8_t Crc8(std::span<const uint8_t> bytes);

}  // namespace vktm::sim
