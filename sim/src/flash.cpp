/*
 * Simulates a sectored flash whose unwritten sectors read as a deterministic pattern. A sector is
 * copied into loaded_ on its first write, and after that reads come from the copy.
 */
#include "sim/flash.h"

namespace vktm::sim {

uint8_t Flash::PatternByte(uint32_t sector, uint32_t offset) {
    const uint32_t a = sector * kSectorSize + offset;
    return static_cast<uint8_t>((a * 31u) ^ (a >> 8) ^ (sector * 7u) ^ 0xA5u);
}

// offset is tested first, so kSectorSize - offset cannot underflow. A zero-length range that ends
// exactly at the sector end passes.
bool Flash::InRange(uint32_t sector, uint32_t offset, uint32_t length) {
    return sector < kSectorCount && offset <= kSectorSize && length <= kSectorSize - offset;
}

uint8_t Flash::Read(uint32_t sector, uint32_t offset) const {
    if (sector >= kSectorCount || offset >= kSectorSize) {
        // Out-of-range reads give 0xFF instead of failing.
        return 0xFF;
    }
    const auto it = loaded_.find(sector);
    return it == loaded_.end() ? PatternByte(sector, offset) : it->second[offset];
}

void Flash::Write(uint32_t sector, uint32_t offset, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) {
        // A write runs on into the next sector once the offset reaches the sector's end.
        if (offset >= kSectorSize) {
            ++sector;
            offset = 0;
        }
        if (sector >= kSectorCount) {
            // Bytes past the last sector are dropped silently, and the bytes before them stay
            // written.
            return;
        }
        auto it = loaded_.find(sector);
        if (it == loaded_.end()) {
            // Filling a fresh sector with the pattern keeps its unwritten bytes reading as they
            // did before.
            std::vector<uint8_t> fresh(kSectorSize);
            for (uint32_t i = 0; i < kSectorSize; ++i) {
                fresh[i] = PatternByte(sector, i);
            }
            it = loaded_.emplace(sector, std::move(fresh)).first;
        }
        it->second[offset++] = b;
    }
}

}  // namespace vktm::sim
