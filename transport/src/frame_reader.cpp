#include "frame_reader.h"

#include "trelkon/interfaces.h"

namespace trelkon {

static_assert(kFrameOverhead == FRAME_EXCEPT_DATA_LEN && kFrameLengthAt == FARME_LEN_POS);

FrameRead ReadReplyFrame(uint8_t* buffer, size_t capacity, const ReceiveBytes& receive) {
    FrameRead read;
    if (!buffer || capacity < FRAME_EXCEPT_DATA_LEN || !receive(buffer, FRAME_EXCEPT_DATA_LEN))
        return read;
    read.bytes = FRAME_EXCEPT_DATA_LEN;
    // The third byte is the first data byte, or the checksum of a frame without data.
    const uint8_t length = buffer[FARME_LEN_POS];
    if (length == 0) {
        read.complete = true;
    } else if (length <= kMaxReplyDataLength &&
               length + size_t{FRAME_EXCEPT_DATA_LEN} <= capacity &&
               receive(buffer + FRAME_EXCEPT_DATA_LEN, length)) {
        read.complete = true;
        read.bytes += length;
    }
    return read;
}

}  // namespace trelkon
