// Two-wire RS-485 adapters whose receiver stays on hand back every byte sent, ahead of the
// reply. The guard sits between ComFrame and whichever byte link is open: it reads the echo
// back after each send, compares it (an echo that differs is another sender on the bus), and in
// auto mode decides once per opened link whether the line echoes at all, comparing the bytes
// as they arrive and writing the decision to the link's trace.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_link.h"
#include "link_defaults.h"
#include "trelkon/line_facts.h"
#include "trelkon/line_options.h"

namespace trelkon {

class EchoGuard {
  public:
    // Beyond the sent bytes' own wire time, how long their echo may take (USB adapters hold
    // received bytes for up to 16 ms; device servers add the network).
    static constexpr uint32_t kEchoMarginMs = 100;

    // A newly opened link to `line` (a name for the device or server behind it).
    void Start(EchoMode mode, long baud, std::string line = {});
    EchoState state() const { return heard_; }
    // Bytes taken back as echo since Start.
    size_t echoed_bytes() const { return echoed_; }
    EchoMode mode() const { return mode_; }

    // After `n` bytes went out on `link`: takes their echo back when the line echoes. False
    // on a collision (the echo differs from what was sent) or an echo that did not come whole
    // within its window (see collision()). `timeouts` are the
    // caller's, restored on the link afterwards.
    bool AfterSend(ByteLink& link, const ReadTimeouts& timeouts, const uint8_t* sent, size_t n,
                   bool address);
    // The line for the log about the last collision or missing echo.
    const std::string& collision() const { return collision_; }

    // Reads like ByteLink::Receive, serving first what was read while deciding.
    bool Receive(ByteLink& link, uint8_t* bytes, size_t n);
    // Drops bytes kept from an earlier exchange (a new send makes them stale).
    void Discard() { kept_.clear(); }

    // "01 00 EA"
    static std::string HexText(const uint8_t* bytes, size_t n);

  private:
    // Reads up to n bytes within `ms`, as many as come; restores `timeouts` after.
    std::vector<uint8_t> ReadWithin(ByteLink& link, const ReadTimeouts& timeouts, size_t n,
                                    uint32_t ms);
    // Reads the echo of `sent` byte by byte within its window, ending at the first byte that
    // differs from the one sent; restores `timeouts` after.
    std::vector<uint8_t> ReadWhileEqual(ByteLink& link, const ReadTimeouts& timeouts,
                                        const uint8_t* sent, size_t n);
    std::vector<uint8_t> ReadMore(ByteLink& link, size_t n);
    // Reads on until `got` holds n bytes, within the caller's time-outs.
    void ReadUpTo(ByteLink& link, std::vector<uint8_t>& got, size_t n);
    uint32_t EchoWindowMs(size_t n) const;
    bool Compare(const uint8_t* sent, size_t n, const std::vector<uint8_t>& got);
    // False on a collision.
    bool DecideAfterAddress(ByteLink& link, const ReadTimeouts& timeouts, uint8_t address);
    bool DecideAfterFrame(ByteLink& link, const ReadTimeouts& timeouts, const uint8_t* sent,
                          size_t n);
    // What an earlier link to the same line heard.
    EchoState Remembered() const;

    void Heard(EchoState state);
    // Heard, and the decision with its reason as one line of the link's trace.
    void Decided(ByteLink& link, EchoState state, const std::string& why);

    EchoMode mode_ = EchoMode::Auto;
    std::string line_;
    EchoState heard_ = EchoState::Unknown;
    long baud_ = kDefaultBaud;
    std::vector<uint8_t> kept_;
    std::string collision_;
    size_t echoed_ = 0;
};

// True when bytes[0..] hold one whole frame of `length` bytes with a right checksum.
bool IsWholeFrame(const uint8_t* bytes, size_t length);

}  // namespace trelkon
