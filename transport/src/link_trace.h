// Optional trace of the link: with VKTM_LINK_TRACE=1 every byte group sent or received, and
// every converter command with its answer, is written as one time-stamped line to stderr; a
// sink set through TrelkonSetTraceSink (trelkon/link_trace_sink.h) gets the same events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "trelkon/link_trace_sink.h"

namespace trelkon {

// Parity a byte group went out with; Unknown when a converter's parity was never set.
enum class TraceParity { Mark, Space, Unknown };

class LinkTrace {
  public:
    LinkTrace() = default;  // off
    explicit LinkTrace(int fd) : fd_(fd) {}

    // Stderr when VKTM_LINK_TRACE is "1", otherwise off. Read once per link object.
    static LinkTrace FromEnvironment();

    bool enabled() const;

    // "TX mark  FF"; a short write adds "(short: 1 of 3)".
    void Sent(TraceParity parity, const uint8_t* bytes, size_t done, size_t wanted) const;
    // "RX       61 03 ..."; a short read adds "(short: ...)", parity errors "(parity errors: n)".
    void Received(const uint8_t* bytes, size_t got, size_t wanted, size_t parity_errors = 0) const;
    // "CTL PPR3 -> 01", or "-> none" when no answer came.
    void Control(std::string_view command, std::optional<uint8_t> answer) const;
    // "OPEN /dev/ttyUSB0 19200 8N1+mark/space echo=auto": a link has opened.
    void Opened(std::string_view what) const;

    // The text of one line after its time stamp; public for tests.
    static std::string SentText(TraceParity parity, const uint8_t* bytes, size_t done,
                                size_t wanted);
    static std::string ReceivedText(const uint8_t* bytes, size_t got, size_t wanted,
                                    size_t parity_errors);
    static std::string ControlText(std::string_view command, std::optional<uint8_t> answer);

  private:
    // Writes the line and hands `event` (its text and time filled in here) to the sink.
    void Emit(const std::string& text, TrelkonTraceEvent event) const;

    int fd_ = -1;
};

}  // namespace trelkon

// The library's export (a TrelkonSetTraceSinkFn); callers outside it look it up with dlsym.
extern "C" void TrelkonSetTraceSink(TrelkonTraceSink sink, void* context);
