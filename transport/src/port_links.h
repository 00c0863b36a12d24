// The serial port and the converter as byte links.
#pragma once

#include "byte_link.h"
#include "converter_link.h"
#include "serial_port.h"

namespace trelkon {

class SerialByteLink final : public ByteLink {
  public:
    explicit SerialByteLink(SerialPort& port) : port_(port) {}

    std::optional<LinkOpenFailure> Open(const LinkTarget& target) override;
    void Close() override;
    bool Ready() const override { return port_.IsOpen(); }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    size_t ReceiveUpTo(uint8_t* bytes, size_t n) override { return port_.ReadUpTo(bytes, n); }
    void SetReadTimeouts(const ReadTimeouts& timeouts) override;
    bool LinkUp() const override { return false; }  // a local port has no link flag
    bool Gone() const override { return port_.gone(); }
    size_t MarkedBytes() const override { return port_.marked_bytes(); }
    size_t ReceivedBytes() const override { return port_.received_bytes(); }

    // The stable name (/dev/serial/by-id/...) of the device opened last, if it has one.
    const std::string& stable_path() const { return stable_path_; }

  private:
    SerialPort& port_;
    std::string stable_path_;
    long last_port_ = 0;
    long gone_from_ = 0;  // the port number whose device went away while open
};

class ConverterByteLink final : public ByteLink {
  public:
    explicit ConverterByteLink(ConverterLink& converter) : converter_(converter) {}

    std::optional<LinkOpenFailure> Open(const LinkTarget& target) override;
    void Close() override { converter_.Close(); }
    // Its operations fail by themselves when the connection is gone.
    bool Ready() const override { return true; }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    size_t ReceiveUpTo(uint8_t* bytes, size_t n) override { return converter_.ReadUpTo(bytes, n); }
    void SetReadTimeouts(const ReadTimeouts& timeouts) override {
        converter_.SetReadDeadline(timeouts.constant);
    }
    bool LinkUp() const override { return converter_.link_up(); }
    size_t ReceivedBytes() const override { return converter_.received_bytes(); }
    std::string TakeNotice() override { return converter_.TakeNotice(); }

  private:
    ConverterLink& converter_;
};

}  // namespace trelkon
