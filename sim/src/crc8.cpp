/*
 * Computes an 8-bit checksum through a table built at compile time: the register starts at zero,
 * each byte indexes the table with register XOR byte, and the result is inverted.
 */
#include "sim/crc8.h"

#include <array>

namespace vktm::sim {
namespace {

constexpr std::array<uint8_t, 256> MakeTable() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t reg = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            // Each entry takes eight MSB-first shifts, XORing in 0x07 whenever the top bit falls
            // out.
            reg = (reg & 0x80) ? static_cast<uint8_t>((reg << 1) ^ 0x07)
                               : static_cast<uint8_t>(reg << 1);
        }
        table[i] = reg;
    }
    return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

uint8_t Crc8(std::span<const uint8_t> bytes) {
    uint8_t reg = 0;
    for (uint8_t b : bytes) {
        reg = kTable[reg ^ b];
    }
    // An empty span returns 0 ^ 0xFF = 0xFF.
    return static_cast<uint8_t>(reg ^ 0xFF);
}

}  // namespace vktm::sim
