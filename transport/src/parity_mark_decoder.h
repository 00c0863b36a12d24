// Undoes the kernel's marking of received bytes (PARMRK without ISTRIP): a byte with a parity
// or framing error arrives as FF 00 b, a break as FF 00 00, a data byte FF as FF FF. The port
// checks parity yet passes every byte on unchanged; the errors are only counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trelkon {

class ParityMarkDecoder {
  public:
    // Decodes raw bytes into out and returns the number of data bytes written, at most n.
    // An escape cut off at the end of raw is kept for the next call.
    size_t Decode(const uint8_t* raw, size_t n, uint8_t* out);

    // Bytes that arrived with a parity or framing error since the last Reset.
    size_t errors() const { return errors_; }
    void Reset() { *this = ParityMarkDecoder(); }

  private:
    enum class State { Data, Escape, Marked };
    State state_ = State::Data;
    size_t errors_ = 0;
};

}  // namespace trelkon
