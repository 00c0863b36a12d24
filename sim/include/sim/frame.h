#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

namespace vktm::sim {

// One line frame: function code, length, data, checksum. The address byte is not part of it.
struct Frame {
    uint8_t function = 0;
    std::vector<uint8_t> data;

    bool operator==(const Frame&) const = default;
};

// Frame bytes as they go on the wire, checksum included. Data beyond 255 bytes is cut off,
// because the length field holds one byte.
std::vector<uint8_t> EncodeFrame(const Frame& frame);

// Decodes one complete frame (exactly L + 3 bytes with a valid checksum); false otherwise.
bool DecodeFrame(const std::vector<uint8_t>& bytes, Frame& out);

// "62 [03 12]": function code and data in hex.
std::ostream& operator<<(std::ostream& os, const Frame& frame);

}  // namespace vktm::sim
