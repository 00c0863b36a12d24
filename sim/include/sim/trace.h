#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vktm::sim {

// One thing seen or done on the line, for the frame trace.
struct TraceEvent {
    enum class Kind {
        AddressIn,  // an address byte from the console
        FrameIn,    // a frame from the console (note says what became of it)
        Out,        // bytes sent to the console
        Converter,  // a converter control command (note says whether it was answered)
        Note,       // anything else worth a line: faults, refusals, connections
    };
    std::chrono::system_clock::time_point time;
    Kind kind = Kind::Note;
    std::vector<uint8_t> bytes;
    std::string note;
};

using TraceSink = std::function<void(const TraceEvent&)>;

// One line of text: local time with milliseconds, direction, hex bytes, note.
std::string FormatTrace(const TraceEvent& event);

}  // namespace vktm::sim
