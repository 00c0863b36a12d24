/*
 * Encodes and decodes frames laid out as function byte, data length byte, data, and a checksum
 * over everything before it. It also prints a frame as hex for traces.
 */
#include "sim/frame.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "sim/crc8.h"

namespace vktm::sim {

std::vector<uint8_t> EncodeFrame(const Frame& frame) {
    // Data past 255 bytes is cut so that the length fits in one byte, and the encoded size is
    // always len + 3.
    const size_t len = std::min<size_t>(frame.data.size(), 255);
    std::vector<uint8_t> bytes;
    bytes.reserve(len + 3);
    bytes.push_back(frame.function);
    bytes.push_back(static_cast<uint8_t>(len));
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.begin() + static_cast<long>(len));
    // The checksum covers function, length and data. For example, function 0x10 with no data
    // encodes to 3 bytes.
    bytes.push_back(Crc8(bytes));
    return bytes;
}

bool DecodeFrame(const std::vector<uint8_t>& bytes, Frame& out) {
    // The length byte must match the size exactly, so a frame with extra or missing bytes fails.
    if (bytes.size() < 3 || bytes.size() != static_cast<size_t>(bytes[1]) + 3) {
        return false;
    }
    const std::span<const uint8_t> body(bytes.data(), bytes.size() - 1);
    if (Crc8(body) != bytes.back()) {
        return false;
    }
    out.function = bytes[0];
    // out is only written once every check has passed.
    out.data.assign(bytes.begin() + 2, bytes.end() - 1);
    return true;
}

std::ostream& operator<<(std::ostream& os, const Frame& frame) {
    char hex[4];
    // Prints, for example, "10 [01 02]". The 4-char buffer holds two hex digits and the
    // terminator.
    std::snprintf(hex, sizeof hex, "%02X", frame.function);
    os << hex << " [";
    for (size_t i = 0; i < frame.data.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X", frame.data[i]);
        os << (i ? " " : "") << hex;
    }
    return os << "]";
}

}  // namespace vktm::sim
