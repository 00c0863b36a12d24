// One way of reaching the terminals' line, chosen when the link opens: address and frame
// bytes with their ninth bit, replies within a deadline, and the link flag. ComFrameImpl
// writes its operations once over this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link_parity.h"
#include "serial_port.h"

namespace trelkon {

// What the link properties say when the link opens.
struct LinkTarget {
    long port = 1;        // serial port number, or a packed IPv4 address
    std::string address;  // the packed address as A.B.C.D, for the network kinds
    long tcp_port = 0;    // low 16 bits
    long baud = 19200;
    ReadTimeouts timeouts;
};

// A failed open: the string-table entry and the text that follows it.
struct LinkOpenFailure {
    unsigned id;
    std::string detail;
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
    // Reads exactly n bytes within the read time-outs.
    virtual bool Receive(uint8_t* bytes, size_t n) = 0;
    virtual void SetReadTimeouts(const ReadTimeouts& timeouts) = 0;
    // Up after a successful open, down after a failure of the link (kept by a close).
    virtual bool LinkUp() const = 0;
};

}  // namespace trelkon
