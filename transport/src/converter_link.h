// The terminals' line reached through a serial converter on the network: bytes over a TCP
// connection, the parity of the converter's serial output set by "PPR3" (mark) and "PPR4"
// (space) datagrams to its UDP port 65535, each answered with one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link_parity.h"
#include "link_trace.h"

namespace trelkon {

class ConverterLink {
  public:
    static constexpr uint16_t kControlPort = 65535;
    static constexpr int kConnectTimeoutMs = 5000;
    // Bound of every single receive; a data read always grants at least this long.
    static constexpr int kReceiveTimeoutMs = 50;

    // Parity the converter was last set to.
    static constexpr int kParityUnknown = -1;
    static constexpr int kParitySpace = 0;
    static constexpr int kParityMark = 1;

    ConverterLink() = default;
    ~ConverterLink();
    ConverterLink(const ConverterLink&) = delete;
    ConverterLink& operator=(const ConverterLink&) = delete;

    // A port value whose most significant byte is not 0 is a converter's IPv4 address.
    static bool IsAddress(long value) { return ((static_cast<uint32_t>(value) >> 24) & 0xFF) != 0; }
    // Dotted decimal, most significant byte first: 0xC0A80164 gives "192.168.1.100".
    static std::string AddressText(uint32_t value);

    // Control socket to address:65535, data connection to address:tcp_port (low 16 bits)
    // within 5 s or until a stop request (runtime/interrupt.h). Sockets of an earlier connect
    // are closed first. On success the link flag is set. A failed data connection is closed
    // at once; a control socket stays until Close.
    bool Connect(const std::string& address, long tcp_port);
    // Why the last connect failed, when there is more to say than that it did; else empty.
    const std::string& connect_problem() const { return connect_problem_; }
    // Closes both sockets; the parity becomes unknown, the link flag keeps its value.
    void Close();
    bool IsConnected() const { return data_fd_ >= 0; }

    // Set by a successful connect, dropped by a failed parity command or write.
    bool link_up() const { return link_up_; }
    int parity_state() const { return parity_state_; }
    // Bytes received on the data connection, discarded ones included; only grows.
    size_t received_bytes() const { return received_bytes_; }
    // The converter closed the data connection: nothing more can come until the next connect.
    bool closed_by_peer() const { return closed_by_peer_; }
    // "转换器 A.B.C.D:P 关闭了连接。" once, after the close was seen; else empty.
    std::string TakeNotice();

    // Sends the parity command unless the converter already has that parity. Without an
    // answer the state stays as it was and the link flag drops.
    bool SelectParity(Parity parity);
    // Drops whatever has arrived on the data connection; ends too when the peer has closed.
    void DiscardInput();
    // Sends all n bytes on the data connection; a failure drops the link flag.
    bool Write(const uint8_t* bytes, size_t n);
    // Reads exactly n bytes before the read deadline, taking each byte as it arrives.
    bool ReadExact(uint8_t* bytes, size_t n) { return ReadUpTo(bytes, n) == n; }
    // Reads up to n bytes before the read deadline; how many arrived.
    size_t ReadUpTo(uint8_t* bytes, size_t n);
    // Deadline of one read in milliseconds (at least one receive time-out is granted).
    void SetReadDeadline(uint32_t ms) { read_deadline_ms_ = ms; }
    uint32_t read_deadline_ms() const { return read_deadline_ms_; }

    // Asks for the converter's node address ("PPR3" and its answer, sign-extended). Input is
    // not discarded first and the parity state is left as it was. Empty without an answer.
    std::optional<long> GetNodeAddr();

    void SetTrace(LinkTrace trace) { trace_ = trace; }
    LinkTrace& trace() { return trace_; }

  private:
    std::optional<uint8_t> Command(const char* command);
    void DiscardControlInput();
    void PeerClosed();

    int control_fd_ = -1;
    int data_fd_ = -1;
    bool link_up_ = false;
    int parity_state_ = kParityUnknown;
    uint32_t read_deadline_ms_ = 15;
    size_t received_bytes_ = 0;
    bool closed_by_peer_ = false;
    std::string peer_;  // "A.B.C.D:P"
    std::string connect_problem_;
    std::string notice_;
    LinkTrace trace_ = LinkTrace::FromEnvironment();
};

}  // namespace trelkon
