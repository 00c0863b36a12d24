// The traffic view's decoder over byte groups as a line may deliver them: any bytes, any
// split, any direction, RFC 2217 settings and reads cut by a close give a meaning, never a
// crash.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "traffic_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TrafficDecoder decoder;
    size_t at = 0;
    // Each group: a control byte (direction, parity, length), then that many bytes.
    while (at < size) {
        const uint8_t control = data[at++];
        TrafficGroup group;
        group.direction = static_cast<TrafficDirection>(control % 4);
        group.parity = static_cast<TrafficParity>((control >> 2) % 3);
        const size_t length = std::min<size_t>(control >> 4, size - at);
        group.bytes.assign(data + at, data + at + length);
        group.wanted = length + (control & 0x01 ? 1 : 0);
        if (group.direction == TrafficDirection::Control && (control & 0x04)) {
            // An RFC 2217 setting, acknowledged alike, otherwise or not at all.
            group.setting = true;
            group.command = "SET-PARITY MARK";
            if (length > 0)
                group.acknowledged = data[at] & 1 ? "SET-PARITY MARK" : "SET-PARITY SPACE";
        } else if (group.direction == TrafficDirection::Control) {
            group.command = control & 0x02 ? "PPR3" : "PPR4";
            if (length > 0)
                group.answer = data[at];
        }
        group.closed = group.direction == TrafficDirection::Received && (control & 0x02);
        at += length;
        if (decoder.Decode(group).text.empty())
            __builtin_trap();
    }
    return 0;
}
