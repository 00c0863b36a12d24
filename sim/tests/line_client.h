#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/frame.h"

namespace simtest {

using vktm::sim::Frame;
using Bytes = std::vector<uint8_t>;
using std::chrono::milliseconds;

// The console's side of the line, written from scratch for the tests: address bytes with the
// ninth bit set, frames without, replies read back as raw bytes.
class LineClient {
  public:
    virtual ~LineClient() = default;

    virtual bool SendAddress(uint8_t address) = 0;
    virtual bool SendFrameBytes(const Bytes& bytes) = 0;
    // Reads what arrives until `n` bytes are in or `timeout` passes.
    virtual Bytes Read(size_t n, milliseconds timeout) = 0;

    bool SendFrame(const Frame& f);
    // One frame as the console reads it: header, then the length's worth; none on a time-out,
    // a length of 61 or more, or a bad checksum.
    std::optional<Frame> ReadFrame(milliseconds timeout = milliseconds(3000));
    // Address byte, then the state reply.
    std::optional<Frame> Poll(uint8_t address, milliseconds timeout = milliseconds(3000));
    std::optional<Frame> Exchange(const Frame& request, milliseconds timeout = milliseconds(3000));
    // True when nothing at all arrives within `quiet`.
    bool Silent(milliseconds quiet = milliseconds(300));
};

}  // namespace simtest
