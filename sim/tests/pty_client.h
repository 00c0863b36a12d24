#pragma once

#include <termios.h>

#include <string>

#include "line_client.h"

namespace simtest {

// Opens the slave side of a pseudo-terminal as the console's serial port does: raw mode,
// mark parity (PARENB|CMSPAR|PARODD) for address bytes, space (PARENB|CMSPAR) for frames,
// each write drained before the next parity change.
class PtyClient : public LineClient {
  public:
    explicit PtyClient(const std::string& path);
    ~PtyClient() override;

    bool SendAddress(uint8_t address) override;
    bool SendFrameBytes(const Bytes& bytes) override;
    Bytes Read(size_t n, milliseconds timeout) override;

    bool SetParity(bool mark);
    bool WriteRaw(const Bytes& bytes);
    // The rate both ways, as the console sets it (a speed code such as B9600).
    bool SetSpeed(speed_t speed);
    // Marks bytes received with errors (INPCK|PARMRK, no ISTRIP) as the console's port does:
    // FF 00 b for such a byte, FF FF for a good FF.
    bool MarkErrors();

  private:
    int fd_ = -1;
};

}  // namespace simtest
