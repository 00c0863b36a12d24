// What every link backend owes ComFrame, one table of cases run against each of them through
// the factory, each backend against a real far end: serial over a pseudo-terminal, the
// converter against the fake converter, RFC 2217 against the fake server.
//
//  case            serial (pty)            converter                RFC 2217
//  read deadline   multiplier x n + const  the constant alone       multiplier x n + const
//  purge           before every send       before a frame only      before every send
//  closed peer     the device is gone      flag down and a notice   flag down and a notice
//  parity          the port's settings     the last PPR command     the acknowledged SET-PARITY
//  write failure   the device is gone      flag down                flag down
//
// Every case applies to every backend; the cases below keep to what they share (the time-outs
// are given as a constant alone, the stale bytes come before a frame).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "line_peers.h"

namespace trelkon {

void PrintTo(SendResult r, std::ostream* os) {
    *os << (r == SendResult::Sent ? "Sent" : r == SendResult::Refused ? "Refused" : "Failed");
}

namespace {

using namespace std::chrono_literals;
using testing::LineBytes;
using testing::LinePeer;
using testing::WireByte;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<WireByte> With(const LineBytes& bytes, const std::string& parity) {
    std::vector<WireByte> wire;
    for (uint8_t b : bytes)
        wire.push_back({b, parity});
    return wire;
}

LineBytes Received(ByteLink& link, size_t n) {
    LineBytes got(n);
    got.resize(link.ReceiveUpTo(got.data(), n));
    return got;
}

// How the link says its far end went away.
bool SaysPeerWent(LinkKind kind, ByteLink& link) {
    if (kind == LinkKind::Serial)
        return link.Gone();
    return !link.LinkUp();
}

const uint8_t kAddress = 0x05;
const LineBytes kRequest = {0x39, 0x00, 0xBB};

// Case: a read with no reply ends at its time-out, not before; a reply that comes in pieces
// within it is taken whole (0xFF in it: the kernel's parity marks and telnet's doubled IAC).
void ReadDeadline(ByteLink& link, LinePeer& peer) {
    link.SetReadTimeouts({0, 0, 300});
    ASSERT_EQ(link.Send(Parity::Mark, &kAddress, 1), SendResult::Sent);
    ASSERT_EQ(peer.Take(1).size(), 1u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Received(link, 3), LineBytes{});
    const double silent = SecondsSince(start);
    EXPECT_GE(silent, 0.29);
    EXPECT_LT(silent, 0.3 + 2.0);

    link.SetReadTimeouts({0, 0, 3000});
    ASSERT_EQ(link.Send(Parity::Space, kRequest.data(), kRequest.size()), SendResult::Sent);
    ASSERT_EQ(peer.Take(3).size(), 3u);
    const LineBytes head = {0x39, 0x05, 0xFF}, tail = {0x00, 0x01, 0xFF, 0x0D, 0x2E};
    std::thread terminal([&] {
        std::this_thread::sleep_for(200ms);
        peer.Push(head);
        std::this_thread::sleep_for(30ms);
        peer.Push(tail);
    });
    start = std::chrono::steady_clock::now();
    const LineBytes first = Received(link, 3);
    const LineBytes rest = Received(link, 5);
    const double late = SecondsSince(start);
    terminal.join();
    EXPECT_EQ(first, head);
    EXPECT_EQ(rest, tail);
    EXPECT_LT(late, 3.0);
}

// Case: bytes that came before a frame went out answer nothing: they are not read as its reply.
void Purge(ByteLink& link, LinePeer& peer) {
    link.SetReadTimeouts({0, 0, 3000});
    ASSERT_EQ(link.Send(Parity::Mark, &kAddress, 1), SendResult::Sent);
    ASSERT_EQ(peer.Take(1).size(), 1u);
    peer.Push({0xAA, 0xBB, 0xCC});
    ASSERT_EQ(Received(link, 1), LineBytes{0xAA});  // the other two have come as well
    ASSERT_EQ(link.Send(Parity::Space, kRequest.data(), kRequest.size()), SendResult::Sent);
    ASSERT_EQ(peer.Take(3).size(), 3u);
    peer.Push(kRequest);
    EXPECT_EQ(Received(link, 3), kRequest);
}

// Case: a far end that goes away ends a read at once, long before its time-out, and the link
// says so.
void ClosedPeer(ByteLink& link, LinePeer& peer) {
    link.SetReadTimeouts({0, 0, 20000});
    ASSERT_EQ(link.Send(Parity::Mark, &kAddress, 1), SendResult::Sent);
    ASSERT_EQ(peer.Take(1).size(), 1u);
    peer.HangUp();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Received(link, 3), LineBytes{});
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_TRUE(SaysPeerWent(peer.kind(), link));
    if (peer.kind() != LinkKind::Serial) {
        EXPECT_NE(link.TakeNotice().find("关闭了连接"), std::string::npos);
    }
}

// Case: an address byte reaches the line with mark, a frame with space, every byte value as it
// was sent.
void ParityAndBytes(ByteLink& link, LinePeer& peer) {
    LineBytes frame(64);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(0xFF - i * 5);  // 0xFF, 0x11, 0x13, 0x0A, 0x00 among them
    const uint8_t last = 0xFF;
    ASSERT_EQ(link.Send(Parity::Mark, &kAddress, 1), SendResult::Sent);
    EXPECT_EQ(peer.Take(1), With({kAddress}, "mark"));
    ASSERT_EQ(link.Send(Parity::Space, frame.data(), frame.size()), SendResult::Sent);
    EXPECT_EQ(peer.Take(frame.size()), With(frame, "space"));
    ASSERT_EQ(link.Send(Parity::Mark, &last, 1), SendResult::Sent);
    EXPECT_EQ(peer.Take(1), With({last}, "mark"));
}

// Case: a send to a line that has gone away fails (a connection may take one more send before
// it knows), and the link says so. An address byte: a serial port that cannot switch to space
// refuses a frame softly before it writes.
void WriteFailure(ByteLink& link, LinePeer& peer) {
    ASSERT_EQ(link.Send(Parity::Mark, &kAddress, 1), SendResult::Sent);
    ASSERT_EQ(peer.Take(1).size(), 1u);
    peer.HangUp();
    SendResult sent = SendResult::Sent;
    for (int i = 0; i < 50 && sent == SendResult::Sent; ++i) {
        sent = link.Send(Parity::Mark, &kAddress, 1);
        if (sent == SendResult::Sent)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(sent, SendResult::Failed);
    EXPECT_TRUE(SaysPeerWent(peer.kind(), link));
}

struct ContractCase {
    const char* name;
    void (*run)(ByteLink&, LinePeer&);
};

const ContractCase kCases[] = {
    {"read_deadline", ReadDeadline}, {"purge", Purge},
    {"closed_peer", ClosedPeer},     {"parity", ParityAndBytes},
    {"write_failure", WriteFailure},
};

struct Backend {
    const char* name;
    std::function<std::unique_ptr<LinePeer>()> peer;
};

const Backend kBackends[] = {
    {"serial", [] { return std::make_unique<testing::PtyPeer>(); }},
    {"converter", [] { return std::make_unique<testing::ConverterPeer>(); }},
    {"rfc2217", [] { return std::make_unique<testing::Rfc2217Peer>(); }},
};

class LinkContract
    : public ::testing::TestWithParam<std::tuple<const ContractCase*, const Backend*>> {};

TEST_P(LinkContract, Holds) {
    const auto& [c, backend] = GetParam();
    const std::unique_ptr<LinePeer> peer = backend->peer();
    const std::unique_ptr<ByteLink> link = MakeByteLink(peer->kind(), PosixSerialDevice());
    const auto failure = link->Open(peer->Target());
    ASSERT_FALSE(failure.has_value()) << failure->detail;
    ASSERT_TRUE(peer->Accept());
    c->run(*link, *peer);
    link->Close();
}

std::vector<const ContractCase*> Cases() {
    std::vector<const ContractCase*> all;
    for (const ContractCase& c : kCases)
        all.push_back(&c);
    return all;
}

std::vector<const Backend*> Backends() {
    std::vector<const Backend*> all;
    for (const Backend& b : kBackends)
        all.push_back(&b);
    return all;
}

INSTANTIATE_TEST_SUITE_P(Table, LinkContract,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::ValuesIn(Backends())),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)->name) + "_" +
                                    std::get<1>(info.param)->name;
                         });

}  // namespace
}  // namespace trelkon
