// What sits between the PC and the bus: the echo of a two-wire adapter (read back, compared,
// decided once per link in auto mode), the driver's RS-485 mode and RTS raised around a send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <deque>
#include <ostream>

#include "echo_guard.h"
#include "fake_serial_device.h"
#include "frame_reader.h"
#include "link_trace.h"
#include "serial_port.h"
#include "trelkon/frame_checksum.h"

namespace trelkon {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::FakeSerialDevice;

// Builds a whole frame: code, data length, data, then the checksum over everything before it.
Bytes Frame(uint8_t code, Bytes data) {
    Bytes f{code, static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(FrameChecksum(f.data(), f.size()));
    return f;
}

// Lays one byte run after another, as an echo followed by a reply.
Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A line whose bytes have all arrived: a read takes what is there, up to what it asks for.
class ArrivedBytes final : public ByteLink {
  public:
    explicit ArrivedBytes(Bytes bytes) : bytes_(bytes.begin(), bytes.end()) {}

    std::optional<LinkOpenFailure> Open(const LinkTarget&) override { return std::nullopt; }
    void Close() override {}
    bool Ready() const override { return true; }
    SendResult Send(Parity, const uint8_t*, size_t) override { return SendResult::Sent; }
    // Returns short only once the queue runs dry. Each short read counts as one that a real line
    // would have spent waiting out its time-out, and every read goes to the trace when one is
    // attached.
    size_t ReceiveUpTo(uint8_t* bytes, size_t n) override {
        size_t got = 0;
        while (got < n && !bytes_.empty()) {
            bytes[got++] = bytes_.front();
            bytes_.pop_front();
        }
        if (got < n)
            ++waited_out;  // a real line would have waited for the rest until the time-out
        if (trace)
            trace->Received(bytes, got, n);
        return got;
    }
    void SetReadTimeouts(const ReadTimeouts&) override {}
    bool LinkUp() const override { return true; }
    LinkTrace* Trace() override { return trace; }

    size_t waited_out = 0;
    LinkTrace* trace = nullptr;

  private:
    std::deque<uint8_t> bytes_;
};

// The reply to a one-byte address send in these cases: code 0x61 with three data bytes.
const Bytes kStateReply = Frame(0x61, {5, 0, 0});
// A request whose reply carries nothing but its own code: byte for byte the request.
const Bytes kBare = Frame(0x39, {});
// A request whose reply is shorter than the request.
const Bytes kSetTask = Frame(0x74, {0x4D, 0, 0, 0});
// Same code as kSetTask but with no data, so it is three bytes against the request's seven.
const Bytes kSetTaskReply = Frame(0x74, {});

// `bytes` with bit 0 of byte `at` flipped, as another sender on the bus spoils an echo.
Bytes Altered(Bytes bytes, size_t at) {
    bytes[at] ^= 1;
    return bytes;
}

// One send and all that the line returns, with what must follow: whether AfterSend accepts, the
// echo state it leaves, the bytes the reader then gets, and the collision text, which is empty
// when there is no collision.
struct EchoCase {
    const char* name;
    EchoMode mode;
    Bytes sent;
    bool address;
    Bytes line;  // everything that came back, in order
    bool accepted;
    EchoState decided;
    Bytes reply;  // what the reader then gets
    std::string collision;
};

void PrintTo(const EchoCase& c, std::ostream* os) {
    *os << c.name;
}

class Echo : public ::testing::TestWithParam<EchoCase> {};

// AfterSend reads back whatever echo the mode calls for and fails on a differing, missing or
// partial echo. When it accepts, Receive must give exactly the reply and nothing more, which shows
// the echo was consumed and no reply byte with it.
TEST_P(Echo, IsTakenBackOnlyWhereNoReplyCanBeIt) {
    const EchoCase& c = GetParam();
    ArrivedBytes line(c.line);
    EchoGuard guard;
    guard.Start(c.mode, 19200);
    EXPECT_EQ(guard.AfterSend(line, ReadTimeouts{}, c.sent.data(), c.sent.size(), c.address),
              c.accepted);
    EXPECT_EQ(guard.state(), c.decided);
    EXPECT_EQ(guard.collision(), c.collision);
    // A refused send leaves no reply to check.
    if (!c.accepted)
        return;
    Bytes reply(c.reply.size());
    EXPECT_TRUE(guard.Receive(line, reply.data(), reply.size()));
    EXPECT_EQ(reply, c.reply);
    uint8_t more = 0;
    EXPECT_FALSE(guard.Receive(line, &more, 1)) << "nothing is left over";
}

// On compares the echo and decides Yes only when it matches; Off reads nothing back and decides
// No. Auto decides No when the reply already differs from what was sent, and Yes when an exact
// echo is followed by more bytes or by nothing, as with a silent terminal. A frame equal to its
// request with nothing after it is taken as the reply and leaves Auto undecided. An address equal
// to the reply code is settled by whether a valid frame starts at it, and an altered echo before a
// valid reply is a collision with Yes decided.
INSTANTIATE_TEST_SUITE_P(
    LineHardware, Echo,
    ::testing::Values(
        EchoCase{"on_equal_echo_is_dropped", EchoMode::On, kBare, false, Join(kBare, kStateReply),
                 true, EchoState::Yes, kStateReply, ""},
        EchoCase{"on_altered_echo_is_a_collision",
                 EchoMode::On,
                 kBare,
                 false,
                 Bytes{0x39, 0x01, kBare[2]},
                 false,
                 EchoState::Unknown,
                 {},
                 "线路冲突：回显与发送不符（发送 39 00 BB，收到 39 01 BB）"},
        EchoCase{"on_missing_echo_is_no_collision",
                 EchoMode::On,
                 Bytes{5},
                 true,
                 {},
                 false,
                 EchoState::Unknown,
                 {},
                 "回显未到：发送 05 后 101 毫秒内没有收到回显（适配器不回显，或回显来得晚）"},
        EchoCase{"on_echo_cut_short_is_no_collision",
                 EchoMode::On,
                 kBare,
                 false,
                 Bytes{0x39},
                 false,
                 EchoState::Unknown,
                 {},
                 "回显不全：发送 39 00 BB 后 102 毫秒内只收到 39（适配器不回显，或回显来得晚）"},
        EchoCase{"on_short_echo_that_differs_is_a_collision",
                 EchoMode::On,
                 kBare,
                 false,
                 Bytes{0x38},
                 false,
                 EchoState::Unknown,
                 {},
                 "线路冲突：回显与发送不符（发送 39 00 BB，收到 38）"},
        EchoCase{"off_reads_nothing_back", EchoMode::Off, Bytes{5}, true, kStateReply, true,
                 EchoState::No, kStateReply, ""},
        EchoCase{"auto_address_without_echo", EchoMode::Auto, Bytes{5}, true, kStateReply, true,
                 EchoState::No, kStateReply, ""},
        EchoCase{"auto_address_with_echo", EchoMode::Auto, Bytes{5}, true,
                 Join(Bytes{5}, kStateReply), true, EchoState::Yes, kStateReply, ""},
        EchoCase{"auto_echoed_address_of_a_silent_terminal",
                 EchoMode::Auto,
                 Bytes{5},
                 true,
                 Bytes{5},
                 true,
                 EchoState::Yes,
                 {},
                 ""},
        // Address 0x61 is the state reply's own code: the length byte and checksum decide.
        EchoCase{"auto_address_equal_to_the_reply_code", EchoMode::Auto, Bytes{0x61}, true,
                 Frame(0x61, {0x61, 0, 0}), true, EchoState::No, Frame(0x61, {0x61, 0, 0}), ""},
        EchoCase{"auto_echoed_address_equal_to_the_reply_code", EchoMode::Auto, Bytes{0x61}, true,
                 Join(Bytes{0x61}, Frame(0x61, {0x61, 0, 0})), true, EchoState::Yes,
                 Frame(0x61, {0x61, 0, 0}), ""},
        EchoCase{"auto_reply_equal_to_its_request_is_the_reply", EchoMode::Auto, kBare, false,
                 kBare, true, EchoState::Unknown, kBare, ""},
        EchoCase{"auto_echoed_request_with_its_reply_behind", EchoMode::Auto, kBare, false,
                 Join(kBare, kBare), true, EchoState::Yes, kBare, ""},
        EchoCase{"auto_other_reply", EchoMode::Auto, kBare, false, Frame(0x39, {1}), true,
                 EchoState::No, Frame(0x39, {1}), ""},
        EchoCase{"auto_reply_shorter_than_its_request", EchoMode::Auto, kSetTask, false,
                 kSetTaskReply, true, EchoState::No, kSetTaskReply, ""},
        EchoCase{"auto_altered_address_echo_is_a_collision",
                 EchoMode::Auto,
                 Bytes{5},
                 true,
                 Join(Bytes{4}, kStateReply),
                 false,
                 EchoState::Yes,
                 {},
                 "线路冲突：回显与发送不符（发送 05，收到 04）"},
        EchoCase{"auto_altered_request_echo_is_a_collision",
                 EchoMode::Auto,
                 kSetTask,
                 false,
                 Join(Altered(kSetTask, 2), kSetTaskReply),
                 false,
                 EchoState::Yes,
                 {},
                 "线路冲突：回显与发送不符（发送 74 04 4D 00 00 00 " +
                     EchoGuard::HexText(&kSetTask.back(), 1) + "，收到 74 04 4C 00 00 00 " +
                     EchoGuard::HexText(&kSetTask.back(), 1) + "）"},
        EchoCase{"on_altered_address_echo_is_a_collision",
                 EchoMode::On,
                 Bytes{5},
                 true,
                 Join(Bytes{4}, kStateReply),
                 false,
                 EchoState::Unknown,
                 {},
                 "线路冲突：回显与发送不符（发送 05，收到 04）"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a line without echo, auto decides on the first byte that differs from what was sent:
// no read waits out its time-out for an echo that is not coming, and the bytes it read are the
// reply's one line of the trace, with the decision before it.
TEST(LineHardware, AutoWithoutEchoWaitsForNothingAndTracesOneLinePerReply) {
    struct Exchange {
        Bytes sent;
        bool address;
        Bytes reply;
        std::string decision;
    };
    // In the second exchange the code matches and the length byte is the first to differ, so the
    // decision comes at the second byte.
    const std::vector<Exchange> exchanges = {
        {Bytes{5}, true, kStateReply, "ECHO auto -> no (应答帧从收到的第一个字节开始)"},
        {kSetTask, false, kSetTaskReply,
         "ECHO auto -> no (收到的第 2 个字节与发送不符，应答帧从收到的第一个字节开始)"}};
    for (const Exchange& e : exchanges) {
        int fds[2];
        // Non-blocking, so the single read below returns what the trace wrote without waiting for
        // more.
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        LinkTrace trace(fds[1]);
        ArrivedBytes line(e.reply);
        line.trace = &trace;
        EchoGuard guard;
        guard.Start(EchoMode::Auto, 19200);
        ASSERT_TRUE(guard.AfterSend(line, ReadTimeouts{}, e.sent.data(), e.sent.size(), e.address));
        // Room for the longest reply the reader accepts, with its code, length and checksum.
        Bytes reply(kMaxReplyDataLength + 3);
        const FrameRead frame =
            ReadReplyFrame(reply.data(), reply.size(),
                           [&](uint8_t* b, size_t n) { return guard.Receive(line, b, n); });
        trace.Release();
        EXPECT_TRUE(frame.complete);
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + static_cast<long>(frame.bytes)), e.reply);
        EXPECT_EQ(guard.state(), EchoState::No);
        // No short reads means the guard never waited for an echo byte that was not there.
        EXPECT_EQ(line.waited_out, 0u) << e.decision;
        std::string text(4096, '\0');
        const ssize_t n = read(fds[0], text.data(), text.size());
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        close(fds[0]);
        close(fds[1]);
        std::vector<std::string> lines;
        // Each trace line loses its leading digits, dots and spaces, so only its text is compared.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string row = text.substr(at, end - at);
            lines.push_back(row.substr(row.find_first_not_of(" 0123456789.")));
            at = end + 1;
        }
        // Exactly two lines: the decision, then the whole reply as one received line.
        EXPECT_EQ(lines, (std::vector<std::string>{
                             e.decision, LinkTrace::ReceivedText(e.reply.data(), e.reply.size(),
                                                                 e.reply.size(), 0)}));
    }
}

TEST(LineHardware, DecidedEchoIsComparedOnEverySendAfter) {
    // An address echo and its reply, then three bytes for kBare whose last byte differs from
    // kBare's checksum.
    ArrivedBytes line(Join(Join(Bytes{5}, kStateReply), Bytes{0x39, 0x00, 0x00}));
    EchoGuard guard;
    guard.Start(EchoMode::Auto, 19200);
    ASSERT_TRUE(guard.AfterSend(line, ReadTimeouts{}, Bytes{5}.data(), 1, true));
    Bytes reply(kStateReply.size());
    ASSERT_TRUE(guard.Receive(line, reply.data(), reply.size()));
    // Having decided Yes, the guard reads back and compares on this later send too, so the 00 in
    // place of the checksum is a collision.
    EXPECT_FALSE(guard.AfterSend(line, ReadTimeouts{}, kBare.data(), kBare.size(), false));
    EXPECT_EQ(guard.collision(), "线路冲突：回显与发送不符（发送 39 00 BB，收到 39 00 00）");
}

// ---- the port's RS-485 ways, through the device seam ----

class Rs485 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(port.OpenPath("/dev/fake"));
        ASSERT_TRUE(port.Configure(19200, ReadTimeouts{}));
    }
    // Declared before port, so it exists when port is built on it; the tests keep it to read what
    // the port set and to change how the device behaves.
    std::shared_ptr<FakeSerialDevice> device = std::make_shared<FakeSerialDevice>();
    SerialPort port{device};
};

// With rtsOnSend false, the port must ask for SER_RS485_RTS_AFTER_SEND instead of RTS_ON_SEND and
// pass both delays unchanged.
TEST_F(Rs485, KernelModeIsAskedAsGivenAndCheckedBack) {
    Rs485Mode mode;
    mode.enabled = true;
    mode.rtsOnSend = false;
    mode.delayBeforeMs = 2;
    mode.delayAfterMs = 3;
    ASSERT_TRUE(port.SetRs485(mode));
    EXPECT_EQ(device->rs485.flags &
                  (SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND),
              static_cast<uint32_t>(SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND));
    EXPECT_EQ(device->rs485.delay_rts_before_send, 2u);
    EXPECT_EQ(device->rs485.delay_rts_after_send, 3u);
}

// Success means the mode was read back as on. A driver without RS-485 fails, and so does one that
// takes the call but keeps the mode off.
TEST_F(Rs485, DriverWithoutTheModeOrThatDropsItRefuses) {
    Rs485Mode mode;
    mode.enabled = true;
    device->has_rs485 = false;
    EXPECT_FALSE(port.SetRs485(mode));
    device->has_rs485 = true;
    device->rs485_dropped = true;  // takes the call yet keeps the mode off
    EXPECT_FALSE(port.SetRs485(mode));
}

// Toggle mode keeps RTS low while idle, raises it for the write and drops it only after the last
// bit, so exactly two changes are recorded.
TEST_F(Rs485, RtsIsRaisedForTheSendAndDroppedOnlyWhenItsLastBitHasLeft) {
    ASSERT_TRUE(port.SetRtsToggle(true));
    EXPECT_FALSE(device->modem_bits & TIOCM_RTS) << "the transceiver listens while idle";
    device->rts_changes.clear();
    const Bytes frame = Frame(0x62, {1, 2, 3, 4, 5, 6, 7});  // 10 bytes
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    ASSERT_EQ(device->rts_changes.size(), 2u);
    EXPECT_TRUE(device->rts_changes[0].raised);
    EXPECT_FALSE(device->rts_changes[1].raised);
    // 10 bytes of 11 bits at 19200 baud.
    const auto held = device->rts_changes[1].at - device->rts_changes[0].at;
    EXPECT_GE(held, std::chrono::microseconds(5729));
    EXPECT_LT(held, std::chrono::microseconds(5729 + 1000));
    EXPECT_FALSE(device->modem_bits & TIOCM_RTS);
}

// Without modem lines RTS cannot be driven, so toggle mode is refused.
TEST_F(Rs485, RtsToggleNeedsModemLines) {
    device->has_modem_lines = false;
    EXPECT_FALSE(port.SetRtsToggle(true));
}

}  // namespace
}  // namespace trelkon

namespace trelkon {
namespace {

// A reply that equals its request, first on a new link: what the same line did on an earlier
// link settles it, instead of waiting out the read for a reply behind an echo.
TEST(LineHardware, AnEarlierLinkSettlesARequestEqualToItsReply) {
    // A first guard settles the echo with an address poll. A second guard with the same line name
    // then meets kBare, whose reply equals the request, and takes the earlier decision instead of
    // staying Unknown as it would on its own.
    for (const bool echoes : {false, true}) {
        const std::string name = echoes ? "test echoing line" : "test quiet line";
        EchoGuard first;
        // The third argument names the line; guards started with the same name share what was
        // learned about its echo.
        first.Start(EchoMode::Auto, 19200, name);
        ArrivedBytes poll(echoes ? Join(Bytes{5}, kStateReply) : kStateReply);
        ASSERT_TRUE(first.AfterSend(poll, ReadTimeouts{}, Bytes{5}.data(), 1, true));

        EchoGuard next;
        next.Start(EchoMode::Auto, 19200, name);
        // On the echoing line the echo and the reply are identical, so only the remembered state
        // says which copy is the reply.
        ArrivedBytes line(echoes ? Join(kBare, kBare) : kBare);
        ASSERT_TRUE(next.AfterSend(line, ReadTimeouts{}, kBare.data(), kBare.size(), false));
        EXPECT_EQ(next.state(), echoes ? EchoState::Yes : EchoState::No);
        Bytes reply(kBare.size());
        EXPECT_TRUE(next.Receive(line, reply.data(), reply.size()));
        EXPECT_EQ(reply, kBare);
    }
}

}  // namespace
}  // namespace trelkon
