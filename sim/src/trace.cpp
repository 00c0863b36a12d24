/*
 * Formats one trace event as a text line: local time of day with milliseconds, a marker for the
 * event kind, each byte as two uppercase hex digits and a space, then the note in parentheses if
 * there is one. For example, an incoming frame 61 01 at 09:05:03.042 gives "09:05:03.042 > 61 01
 * ".
 */
#include "sim/trace.h"

#include <cstdio>
#include <ctime>

namespace vktm::sim {

std::string FormatTrace(const TraceEvent& e) {
    using namespace std::chrono;
    const auto tt = system_clock::to_time_t(e.time);
    std::tm tm{};
    localtime_r(&tt, &tm);
    // The milliseconds come from the same time point as the seconds shown, taken modulo 1000.
    const long ms =
        static_cast<long>(duration_cast<milliseconds>(e.time.time_since_epoch()).count() % 1000);
    char head[32];
    std::snprintf(head, sizeof head, "%02d:%02d:%02d.%03ld ", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    std::string line = head;
    switch (e.kind) {
        case TraceEvent::Kind::AddressIn:
            line += "> addr ";
            break;
        case TraceEvent::Kind::FrameIn:
            line += "> ";
            break;
        case TraceEvent::Kind::Out:
            line += "< ";
            break;
        case TraceEvent::Kind::Converter:
            line += "> ctl ";
            break;
        case TraceEvent::Kind::Note:
            line += "# ";
            break;
    }
    for (uint8_t b : e.bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        line += hex;
    }
    if (!e.note.empty()) {
        line += "(" + e.note + ")";
    }
    return line;
}

}  // namespace vktm::sim
