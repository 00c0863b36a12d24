// One way of reaching the terminals' line, chosen when the link opens: address and frame
// bytes with their ninth bit, replies within a deadline, and the link flag. ComFrameImpl
// writes its operations once over this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link_defaults.h"
#include "link_parity.h"
#include "serial_port.h"
#include "trelkon/line_options.h"

namespace trelkon {

class LinkTrace;

// What the link properties say when the link opens.
struct LinkTarget {
    long port = 1;        // serial port number, or a packed IPv4 address
    std::string address;  // the packed address as A.B.C.D, for the network kinds
    long tcp_port = 0;    // low 16 bits
    long baud = kDefaultBaud;
    ReadTimeouts timeouts;
    LineOptions options;
};

// A failed open: the string-table entry and the text that follows it.
struct LinkOpenFailure {
    unsigned id;
    std::string detail;
    bool parity_refused = false;  // the port does not hold MARK/SPACE parity at this rate
};

enum class SendResult {
    Sent,
    Refused,  // the parity could not be set and nothing was sent; the link is still usable
    Failed,   // the link failed; for an address byte this is still only a soft failure
};

class ByteLink {
  public:
    virtual ~ByteLink() = default;

    virtual std::optional<LinkOpenFailure> Open(const LinkTarget& target) = 0;
    virtual void Close() = 0;
    // False when an operation is to be refused because nothing is open.
    virtual bool Ready() const = 0;
    // Sends the bytes with the given ninth bit.
    virtual SendResult Send(Parity parity, const uint8_t* bytes, size_t n) = 0;
    // Reads up to n bytes within the read time-outs; how many arrived.
    virtual size_t ReceiveUpTo(uint8_t* bytes, size_t n) = 0;
    // Reads exactly n bytes within the read time-outs.
    bool Receive(uint8_t* bytes, size_t n) { return ReceiveUpTo(bytes, n) == n; }
    virtual void SetReadTimeouts(const ReadTimeouts& timeouts) = 0;
    // Up after a successful open, down after a failure of the link (kept by a close).
    virtual bool LinkUp() const = 0;
    // The device went away while open (an adapter unplugged); kept until the next open.
    virtual bool Gone() const { return false; }
    // Bytes received with a parity or framing error mark since the open.
    virtual size_t MarkedBytes() const { return 0; }
    // Line bytes received so far, those discarded before a send included; only grows.
    virtual size_t ReceivedBytes() const { return 0; }
    // What the peer did that the user should hear of (closed the connection, acknowledged a
    // setting with another value, sent bytes before the line was set up), once; empty if
    // nothing. One sentence per line.
    virtual std::string TakeNotice() { return {}; }

    // A local port's device node as last opened, and its stable name (/dev/serial/by-id/...)
    // if it has one; empty for a link over the network.
    virtual std::string DevicePath() const { return {}; }
    virtual std::string StablePath() const { return {}; }
    // A serial converter's node address; empty from any other link, or without an answer.
    virtual std::optional<long> NodeAddress() { return std::nullopt; }
    // The trace its byte groups go to, for the lines the link object adds (the open, the
    // echo decision) and for holding a frame's reads as one line; null when it has none.
    virtual LinkTrace* Trace() { return nullptr; }
};

}  // namespace trelkon
