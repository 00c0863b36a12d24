// Gathering one reply frame off the line: the header and the first data byte come first, and
// the length byte then says how many follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "trelkon/frame_geometry.h"

namespace trelkon {

struct FrameRead {
    bool complete = false;  // the whole frame is in the buffer (its checksum not yet checked)
    size_t bytes = 0;       // how many bytes of it were read
};

// Reads exactly n bytes into the buffer, or fails.
using ReceiveBytes = std::function<bool(uint8_t* bytes, size_t n)>;

// Reads one frame into `buffer` of `capacity` bytes. A frame longer than the longest reply, or
// than the buffer holds, is left unread after its first three bytes: the buffer is never
// written past its end.
FrameRead ReadReplyFrame(uint8_t* buffer, size_t capacity, const ReceiveBytes& receive);

}  // namespace trelkon
