// The serial port and the converter as byte links.
#pragma once

#include <memory>

#include "byte_link.h"
#include "converter_link.h"
#include "serial_port.h"

namespace trelkon {

// Wraps a SerialPort. After a Close that found the device gone, the next Open of the same port
// number reopens through stable_path_, because the adapter may return as another node.
class SerialByteLink final : public ByteLink {
  public:
    // Takes the process-wide POSIX device unless another SerialDevice is passed in.
    explicit SerialByteLink(std::shared_ptr<SerialDevice> device = PosixSerialDevice())
        : port_(std::move(device)) {}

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
    std::string DevicePath() const override { return port_.path(); }
    std::string StablePath() const override { return stable_path_; }
    LinkTrace* Trace() override { return &port_.trace(); }

  private:
    SerialPort port_;
    // Set from the opened node after each successful Open. On a reopen with no stable name, it
    // falls back to the node path itself.
    std::string stable_path_;
    // The port number of the last Open. Close copies it into gone_from_ when the open device has
    // gone.
    long last_port_ = 0;
    long gone_from_ = 0;  // the port number whose device went away while open
};

// Forwards each call to a ConverterLink, which reports failures through its own operations.
class ConverterByteLink final : public ByteLink {
  public:
    std::optional<LinkOpenFailure> Open(const LinkTarget& target) override;
    void Close() override { converter_.Close(); }
    // Its operations fail by themselves when the connection is gone.
    bool Ready() const override { return true; }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    size_t ReceiveUpTo(uint8_t* bytes, size_t n) override { return converter_.ReadUpTo(bytes, n); }
    // Only the constant part is used as the read deadline, just as in Open. The multiplier is
    // ignored.
    void SetReadTimeouts(const ReadTimeouts& timeouts) override {
        converter_.SetReadDeadline(timeouts.constant);
    }
    bool LinkUp() const override { return converter_.link_up(); }
    size_t ReceivedBytes() const override { return converter_.received_bytes(); }
    std::string TakeNotice() override { return converter_.TakeNotice(); }
    std::optional<long> NodeAddress() override { return converter_.GetNodeAddr(); }
    LinkTrace* Trace() override { return &converter_.trace(); }

  private:
    ConverterLink converter_;
};

}  // namespace trelkon
