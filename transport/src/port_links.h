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
    void Close() override { port_.Close(); }
    bool Ready() const override { return port_.IsOpen(); }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    bool Receive(uint8_t* bytes, size_t n) override { return port_.ReadExact(bytes, n); }
    void SetReadTimeouts(const ReadTimeouts& timeouts) override;
    bool LinkUp() const override { return false; }  // a local port has no link flag

  private:
    SerialPort& port_;
};

class ConverterByteLink final : public ByteLink {
  public:
    explicit ConverterByteLink(ConverterLink& converter) : converter_(converter) {}

    std::optional<LinkOpenFailure> Open(const LinkTarget& target) override;
    void Close() override { converter_.Close(); }
    // Its operations fail by themselves when the connection is gone.
    bool Ready() const override { return true; }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    bool Receive(uint8_t* bytes, size_t n) override { return converter_.ReadExact(bytes, n); }
    void SetReadTimeouts(const ReadTimeouts& timeouts) override {
        converter_.SetReadDeadline(timeouts.constant);
    }
    bool LinkUp() const override { return converter_.link_up(); }

  private:
    ConverterLink& converter_;
};

}  // namespace trelkon
