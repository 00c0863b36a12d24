// The terminals' line behind a terminal server that speaks RFC 2217: bytes over one telnet
// connection, the serial settings (the ninth bit above all) set by COM-PORT-OPTION commands
// on the same connection, each acknowledged by the server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "byte_link.h"
#include "deadline.h"
#include "link_trace.h"
#include "telnet_reader.h"

namespace trelkon {

class Rfc2217Link final : public ByteLink, private TelnetReader::Handler {
  public:
    static constexpr int kConnectTimeoutMs = 5000;
    // Bound of the option negotiation and of each acknowledgement.
    static constexpr int kNegotiationTimeoutMs = 2000;
    static constexpr int kAckTimeoutMs = 1000;
    // After the bytes' wire time, how long the server may still hold them before its serial
    // port has sent them: a parity switch waits this long when no reply proved them sent.
    static constexpr int kDrainMarginMs = 20;
    // A data read always grants at least this long.
    static constexpr int kMinReadMs = 50;

    Rfc2217Link() = default;
    ~Rfc2217Link() override;
    Rfc2217Link(const Rfc2217Link&) = delete;
    Rfc2217Link& operator=(const Rfc2217Link&) = delete;

    std::optional<LinkOpenFailure> Open(const LinkTarget& target) override;
    void Close() override;
    bool Ready() const override { return true; }
    SendResult Send(Parity parity, const uint8_t* bytes, size_t n) override;
    size_t ReceiveUpTo(uint8_t* bytes, size_t n) override;
    void SetReadTimeouts(const ReadTimeouts& timeouts) override { timeouts_ = timeouts; }
    bool LinkUp() const override { return link_up_; }
    size_t ReceivedBytes() const override { return received_bytes_; }

    // Opens by address and port directly; empty on success, else the reason.
    std::optional<std::string> Connect(const std::string& address, uint16_t port, long baud);
    void SetTrace(LinkTrace trace) { trace_ = trace; }

  private:
    enum class Side { Unasked, Asked, Yes, No };
    struct OptionState {
        Side us = Side::Unasked;   // we perform it (WILL)
        Side him = Side::Unasked;  // the server performs it (DO)
    };
    struct Ack {
        unsigned count = 0;
        std::vector<uint8_t> value;
    };

    bool Pump(SteadyClock::time_point deadline);
    void Feed(const uint8_t* bytes, size_t n);
    void OnData(uint8_t byte) override;
    void OnVerb(uint8_t verb, uint8_t option) override;
    void OnSubnegotiation(const std::vector<uint8_t>& body) override;
    bool WriteRaw(const uint8_t* bytes, size_t n);
    bool SendVerb(uint8_t verb, uint8_t option);
    void Requested(Side& side, bool wanted, uint8_t option, uint8_t agree, uint8_t refuse);
    void Withdrawn(Side& side, uint8_t option, uint8_t acknowledge);
    std::optional<std::string> Negotiate();
    // Sends a COM-PORT-OPTION command and waits for its acknowledgement; true when the
    // server answered with the value asked for.
    bool Command(uint8_t command, const std::vector<uint8_t>& value);
    bool SelectParity(Parity parity);
    void WaitUntilSent();
    void Fail();

    int fd_ = -1;
    bool link_up_ = false;
    bool closed_by_peer_ = false;
    long baud_ = 19200;
    ReadTimeouts timeouts_;
    std::optional<Parity> parity_;  // what the server acknowledged last
    // Bytes written with no reply since: when their wire time ends on the server's port.
    bool unconfirmed_ = false;
    SteadyClock::time_point sent_by_{};

    std::array<OptionState, 256> options_{};
    std::array<Ack, 256> acks_{};
    std::vector<uint8_t> data_;  // received line bytes not yet read
    size_t data_head_ = 0;
    size_t received_bytes_ = 0;

    TelnetReader reader_;

    LinkTrace trace_ = LinkTrace::FromEnvironment();
};

}  // namespace trelkon
