#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "line_client.h"

namespace simtest {

// Reaches a converter as the console does: a TCP data connection and a UDP socket connected
// to the control port; parity is set with PPR3/PPR4 before address bytes and frames.
class ConverterClient : public LineClient {
  public:
    ConverterClient(const std::string& ip, uint16_t tcpPort, uint16_t controlPort = 65535);
    ~ConverterClient() override;

    bool SendAddress(uint8_t address) override;
    bool SendFrameBytes(const Bytes& bytes) override;
    Bytes Read(size_t n, milliseconds timeout) override;

    // Sends a control command; the one-byte answer, or none within `timeout`.
    std::optional<uint8_t> Command(const std::string& command,
                                   milliseconds timeout = milliseconds(1000));
    bool SendRaw(const Bytes& bytes);
    // True once the converter has closed the data connection (waits up to `timeout`).
    bool Closed(milliseconds timeout);

  private:
    bool SetParity(bool mark);
    int tcp_ = -1;
    int udp_ = -1;
};

}  // namespace simtest
