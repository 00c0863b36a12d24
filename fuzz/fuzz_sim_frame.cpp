// The simulator's frame parser, fed byte by byte with pauses and address bytes in between,
// and its frame decoder on the whole input. A frame taken must encode back to its bytes.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "sim/frame.h"
#include "sim/frame_parser.h"

using namespace vktm::sim;

namespace {

void CheckFrame(const Frame& frame, const std::vector<uint8_t>& raw) {
    if (EncodeFrame(frame) != raw)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        const std::vector<uint8_t> whole(data, data + size);
        Frame frame;
        if (DecodeFrame(whole, frame))
            CheckFrame(frame, whole);
    }
    FuzzedDataProvider in(data, size);
    const size_t maxData = in.ConsumeIntegral<uint8_t>();
    FrameParser parser(maxData, std::chrono::milliseconds(5));
    Clock::time_point now{};
    while (in.remaining_bytes() > 0) {
        // Control byte: bit 7 an address byte before this one, bits 0-3 the pause in ms.
        const uint8_t control = in.ConsumeIntegral<uint8_t>();
        if (control & 0x80)
            parser.Reset();
        now += std::chrono::milliseconds(control & 0x0F);
        const auto result = parser.Push(in.ConsumeIntegral<uint8_t>(), now);
        if (!result)
            continue;
        if (result->raw.empty() || result->raw.size() > maxData + 3)
            __builtin_trap();
        if (result->outcome == FrameParser::Outcome::Frame)
            CheckFrame(result->frame, result->raw);
    }
    return 0;
}
