// A frame on the wire: function code, length byte, that many data bytes, then the checksum
// (frame_checksum.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelkon {

inline constexpr size_t kFrameLengthAt = 1;
inline constexpr size_t kFrameDataAt = 2;
// The bytes of a frame besides its data: function code, length and checksum.
inline constexpr size_t kFrameOverhead = 3;

// The longest reply carries 60 data bytes; the link reads no longer one.
inline constexpr uint8_t kMaxReplyDataLength = 60;
inline constexpr size_t kMaxReplyFrameLength = kMaxReplyDataLength + kFrameOverhead;

// The bytes of a frame with `dataLength` data bytes.
constexpr size_t FrameLength(size_t dataLength) {
    return dataLength + kFrameOverhead;
}

}  // namespace trelkon
