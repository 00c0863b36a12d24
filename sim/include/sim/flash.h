#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace vktm::sim {

// The terminal's flash: kSectorCount sectors of kSectorSize bytes (16 pages of 256). Reads
// address a sector and a byte within it. Untouched sectors hold a fixed pattern, so a read
// can be checked without loading anything; loaded bytes override it.
class Flash {
  public:
    static constexpr uint32_t kSectorCount = 1024;
    static constexpr uint32_t kSectorSize = 4096;

    static uint8_t PatternByte(uint32_t sector, uint32_t offset);

    static bool InRange(uint32_t sector, uint32_t offset, uint32_t length);

    // Bytes outside the flash read as 0xFF (erased); callers check InRange first.
    uint8_t Read(uint32_t sector, uint32_t offset) const;
    // Loads bytes; what falls outside the flash is dropped.
    void Write(uint32_t sector, uint32_t offset, std::span<const uint8_t> bytes);

  private:
    std::map<uint32_t, std::vector<uint8_t>> loaded_;  // only sectors that were written
};

}  // namespace vktm::sim
