// Optional trace of the link: with VKTM_LINK_TRACE=1 every byte group sent or received, and
// every converter command or RFC 2217 setting with its answer, is written as one time-stamped line
// to stderr; a sink set through TrelkonSetTraceSink (trelkon/link_trace_sink.h) gets the same
// events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    void Sent(TraceParity parity, const uint8_t* bytes, size_t done, size_t wanted);
    // "RX       61 03 ..."; a short read adds "(short: ...)", parity errors "(parity errors: n)",
    // a read ended by the peer's close "(closed by peer)". Held (see Hold), it is kept for one
    // line with the reads after it.
    void Received(const uint8_t* bytes, size_t got, size_t wanted, size_t parity_errors = 0,
                  bool closed = false);
    // From Hold to Release the reads are one line: a reply read in pieces, with the echo read
    // before it, is one frame's line. Its shortfall is the last read's: reads that an echo
    // probe let end early are not short. Sent and Opened release first.
    void Hold();
    void Release();
    // "CTL PPR3 -> 01", or "-> none" when no answer came.
    void Control(std::string_view command, std::optional<uint8_t> answer) const;
    // "CTL SET-PARITY MARK -> SET-PARITY MARK": an RFC 2217 setting and what the server
    // acknowledged, or "-> none". The event's answer is the acknowledged value's last byte,
    // for a view that shows a converter's one-byte answer.
    void Setting(std::string_view asked, std::optional<std::string_view> acknowledged,
                 std::optional<uint8_t> last_byte) const;
    // "OPEN /dev/ttyUSB0 19200 8N1+mark/space echo=auto": a link has opened.
    void Opened(std::string_view what);
    // "ECHO auto -> yes (why)": what echo auto decided for the link, and from what.
    void EchoDecided(bool echoes, std::string_view why);
    // "DROP     69 1E ... (late, discarded)": bytes outside any exchange, read and dropped.
    void Discarded(const uint8_t* bytes, size_t n);
    // While muted nothing is traced: the caller reports those bytes itself.
    void Mute(bool muted) { muted_ = muted; }

    // The text of one line after its time stamp; public for tests.
    static std::string SentText(TraceParity parity, const uint8_t* bytes, size_t done,
                                size_t wanted);
    static std::string ReceivedText(const uint8_t* bytes, size_t got, size_t wanted,
                                    size_t parity_errors, bool closed = false);
    static std::string ControlText(std::string_view command, std::optional<uint8_t> answer);
    static std::string SettingText(std::string_view asked,
                                   std::optional<std::string_view> acknowledged);
    static std::string EchoText(bool echoes, std::string_view why);

  private:
    // Writes the line and hands `event` (its text and time filled in here) to the sink.
    void Emit(const std::string& text, TrelkonTraceEvent event) const;

    struct Held {
        bool on = false;
        bool read = false;  // a read came while held
        std::vector<uint8_t> bytes;
        size_t shortfall = 0;  // of the last read
        size_t parity_errors = 0;
        bool closed = false;
    };

    int fd_ = -1;
    bool muted_ = false;
    Held held_;
};

}  // namespace trelkon

// The library's export (a TrelkonSetTraceSinkFn); callers outside it look it up with dlsym.
extern "C" void TrelkonSetTraceSink(TrelkonTraceSink sink, void* context);
