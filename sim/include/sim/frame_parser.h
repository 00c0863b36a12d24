#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/clock.h"
#include "sim/frame.h"

namespace vktm::sim {

// Collects frame bytes as they arrive on the line. A frame ends after L + 3 bytes; a pause
// longer than the gap, or an address byte (Reset), drops a partial frame, so one short or
// garbled frame does not swallow the next.
class FrameParser {
  public:
    enum class Outcome { Frame, BadChecksum, TooLong, Incomplete };

    struct Result {
        Outcome outcome;
        Frame frame;               // valid only for Outcome::Frame
        std::vector<uint8_t> raw;  // the bytes taken for this result
    };

    FrameParser(size_t maxData, std::chrono::milliseconds gap);

    // Takes one byte received at `now`. Returns at most one result: a finished frame, a
    // rejected one, or a partial frame dropped because of the gap before this byte (the
    // byte then starts a new frame and the caller sees its result later).
    std::optional<Result> Push(uint8_t byte, Clock::time_point now);

    // Whether a byte arriving at `now` would start a new frame.
    bool Starts(Clock::time_point now) const;

    void Reset();

  private:
    size_t maxData_;
    std::chrono::milliseconds gap_;
    std::vector<uint8_t> buffer_;
    bool skipping_ = false;
    Clock::time_point last_{};
};

}  // namespace vktm::sim
