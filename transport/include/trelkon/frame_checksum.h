// The frame checksum: CRC-8, polynomial 0x07, initial 0, no reflection, result inverted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace trelkon {

// Entry i is the CRC register after shifting byte i through eight steps.
constexpr std::array<uint8_t, 256> MakeCrc8Table() {
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        uint8_t reg = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            reg = static_cast<uint8_t>((reg & 0x80) ? (reg << 1) ^ 0x07 : reg << 1);
        }
        table[static_cast<size_t>(i)] = reg;
    }
    return table;
}

inline constexpr std::array<uint8_t, 256> kCrc8Table = MakeCrc8Table();

constexpr uint8_t FrameChecksum(const uint8_t* bytes, size_t count) {
    uint8_t reg = 0;
    for (size_t i = 0; i < count; ++i)
        reg = kCrc8Table[reg ^ bytes[i]];
    return static_cast<uint8_t>(reg ^ 0xFF);
}

}  // namespace trelkon
