/*
 * Tests the link trace. It checks the text of sent, received and control lines and the environment
 * switch, then checks that a serial port, a converter link and an RFC 2217 link each write their
 * byte groups and settings through SetTrace. TracePipe hands the trace the write end of a pipe;
 * Lines reads everything back, checks each time stamp and returns the text after it. The last test
 * checks the process-wide sink, which gets structured events whether or not a text trace is set,
 * until it is replaced.
 */
#include "link_trace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include "converter_link.h"
#include "fake_converter.h"
#include "fake_rfc2217_server.h"
#include "fake_serial_device.h"
#include "rfc2217_link.h"
#include "serial_port.h"

namespace trelkon {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(LinkTraceText, LinesNameDirectionParityAndBytes) {
    const Bytes frame = {0x61, 0x03, 0x01, 0x00, 0x00, 0x9A};
    const uint8_t address = 0xFF;
    // A sent line holds direction, a parity column padded to one width ("mark ", "space", "?    ")
    // and hex bytes. When fewer bytes went than were wanted it adds "(short: done of wanted)".
    EXPECT_EQ(LinkTrace::SentText(TraceParity::Mark, &address, 1, 1), "TX mark  FF");
    EXPECT_EQ(LinkTrace::SentText(TraceParity::Space, frame.data(), 2, 3),
              "TX space 61 03 (short: 2 of 3)");
    EXPECT_EQ(LinkTrace::SentText(TraceParity::Unknown, &address, 1, 1), "TX ?     FF");
    EXPECT_EQ(LinkTrace::ReceivedText(frame.data(), 6, 6, 0), "RX       61 03 01 00 00 9A");
    EXPECT_EQ(LinkTrace::ReceivedText(frame.data(), 0, 3, 0), "RX       (short: 0 of 3)");
    // Received lines leave the parity column blank. A nonzero fourth argument adds the
    // parity-error count, and a true fifth argument adds "(closed by peer)" after the short note.
    EXPECT_EQ(LinkTrace::ReceivedText(frame.data(), 1, 1, 1), "RX       61 (parity errors: 1)");
    EXPECT_EQ(LinkTrace::ControlText("PPR3", 0x01), "CTL PPR3 -> 01");
    EXPECT_EQ(LinkTrace::ControlText("PPR4", std::nullopt), "CTL PPR4 -> none");
    EXPECT_EQ(LinkTrace::ReceivedText(frame.data(), 1, 3, 0, true),
              "RX       61 (short: 1 of 3) (closed by peer)");
}

TEST(LinkTraceText, EnvironmentSwitchesItOn) {
    // The variable is saved and restored so that other tests see it as before. Unset and "0" mean
    // off; "1" means on.
    const char* old = getenv("VKTM_LINK_TRACE");
    const std::string saved = old ? old : "";
    unsetenv("VKTM_LINK_TRACE");
    EXPECT_FALSE(LinkTrace::FromEnvironment().enabled());
    setenv("VKTM_LINK_TRACE", "0", 1);
    EXPECT_FALSE(LinkTrace::FromEnvironment().enabled());
    setenv("VKTM_LINK_TRACE", "1", 1);
    EXPECT_TRUE(LinkTrace::FromEnvironment().enabled());
    if (old) {
        setenv("VKTM_LINK_TRACE", saved.c_str(), 1);
    } else {
        unsetenv("VKTM_LINK_TRACE");
    }
}

class TracePipe {
  public:
    TracePipe() {
        // The non-blocking read end lets Lines stop at an empty pipe instead of blocking, so all
        // writes must be done before it is called.
        if (pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
    }
    ~TracePipe() {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Each call returns a LinkTrace that writes to the pipe's write end, so the pipe must outlive
    // every trace handed out.
    LinkTrace trace() const { return LinkTrace(fds_[1]); }
    std::vector<std::string> Lines() {
        std::string text;
        char chunk[1024];
        ssize_t n;
        while ((n = read(fds_[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, n);
        // Strip the time stamps after checking their shape.
        std::vector<std::string> lines;
        // Each line is optional padding, seconds with three decimals, a space, then the text.
        const std::regex line(R"( *\d+\.\d{3} (.*)\n)");
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
            lines.push_back((*it)[1]);
        }
        // A line without that shape matches nothing, so the match count falls below the newline
        // count and the check fails.
        EXPECT_EQ(lines.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
        return lines;
    }

  private:
    int fds_[2];
};

// The first write goes out at mark without a SetParity call. The fake device's 61 FF 00 03 is the
// kernel's parity marking, with FF 00 before the bad 03, so the trace shows two bytes and one
// parity error.
TEST(LinkTraceUse, SerialPortTracesEachByteGroupWithItsParity) {
    TracePipe pipe;
    auto device = std::make_shared<testing::FakeSerialDevice>();
    SerialPort port(device);
    port.SetTrace(pipe.trace());
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    ASSERT_TRUE(port.Configure(19200, ReadTimeouts{0, 0, 100}));
    const uint8_t address = 0xFF;
    const Bytes frame = {0x01, 0x00, 0xEA};
    ASSERT_TRUE(port.Write(&address, 1));
    ASSERT_TRUE(port.SetParity(Parity::Space));
    ASSERT_TRUE(port.Write(frame.data(), frame.size()));
    device->incoming.push_back({0x61, 0xFF, 0x00, 0x03});
    Bytes reply(2);
    ASSERT_TRUE(port.ReadExact(reply.data(), 2));
    EXPECT_EQ(pipe.Lines(), (std::vector<std::string>{"TX mark  FF", "TX space 01 00 EA",
                                                      "RX       61 03 (parity errors: 1)"}));
}

TEST(LinkTraceUse, ConverterTracesCommandsAndBytes) {
    TracePipe pipe;
    testing::FakeConverter converter;
    // 0x01 is the converter's answer to the PPR3 that mark parity sends, traced as "-> 01".
    converter.answer = 0x01;
    ConverterLink link;
    link.SetTrace(pipe.trace());
    ASSERT_TRUE(link.Connect(converter.address(), converter.tcp_port()));
    ASSERT_TRUE(converter.Accept());
    ASSERT_TRUE(link.SelectParity(Parity::Mark));
    const uint8_t address = 0x05;
    ASSERT_TRUE(link.Write(&address, 1));
    converter.Send({0x61, 0x00});
    link.SetReadDeadline(3000);
    Bytes reply(2);
    ASSERT_TRUE(link.ReadExact(reply.data(), 2));
    EXPECT_EQ(pipe.Lines(),
              (std::vector<std::string>{"CTL PPR3 -> 01", "TX mark  05", "RX       61 00"}));
}

// A converter that closes the connection at once: the read says so at once, not as a
// time-out, and the link has a notice for the log.
TEST(LinkTraceUse, ConverterClosingAtOnceIsTracedAsClosed) {
    TracePipe pipe;
    testing::FakeConverter converter;
    ConverterLink link;
    link.SetTrace(pipe.trace());
    ASSERT_TRUE(link.Connect(converter.address(), converter.tcp_port()));
    ASSERT_TRUE(converter.Accept());
    // With the data connection closed, ReadUpTo returns 0 at once instead of waiting the 3000 ms,
    // the link goes down and a notice waits for the log.
    converter.CloseData();
    link.SetReadDeadline(3000);
    Bytes reply(3);
    EXPECT_EQ(link.ReadUpTo(reply.data(), 3), 0u);
    EXPECT_EQ(pipe.Lines(),
              (std::vector<std::string>{"RX       (short: 0 of 3) (closed by peer)"}));
    EXPECT_EQ(link.TakeNotice(), "转换器 " + converter.address() + ":" +
                                     std::to_string(converter.tcp_port()) + " 关闭了连接。\n");
    EXPECT_FALSE(link.link_up());
}

// Each RFC 2217 setting is traced by name and value, with the value the server acknowledged.
TEST(LinkTraceUse, Rfc2217SettingsAreNamedWithTheirValues) {
    TracePipe pipe;
    // This server acknowledges every SET-PARITY with MARK. The first four lines come from Connect;
    // the space request is answered MARK, so Send fails before writing and traces 0 of 1 with
    // unknown parity.
    testing::FakeRfc2217Server server(testing::FakeRfc2217Server::Parity::Other);
    Rfc2217Link link;
    link.SetTrace(pipe.trace());
    ASSERT_EQ(link.Connect("127.0.0.1", server.port(), 9600), std::nullopt);
    const uint8_t address = 1;
    EXPECT_EQ(link.Send(Parity::Space, &address, 1), SendResult::Failed);
    EXPECT_EQ(
        pipe.Lines(),
        (std::vector<std::string>{
            "CTL SET-BAUDRATE 9600 -> SET-BAUDRATE 9600", "CTL SET-DATASIZE 8 -> SET-DATASIZE 8",
            "CTL SET-PARITY MARK -> SET-PARITY MARK", "CTL SET-STOPSIZE 1 -> SET-STOPSIZE 1",
            "CTL SET-PARITY SPACE -> SET-PARITY MARK", "TX ?     (short: 0 of 1)"}));
}

// The sink gets each group as a structured event, on a link whose stderr trace is off, and
// nothing more once it is replaced.
TEST(LinkTraceSink, GetsEveryGroupWithoutTheEnvironmentUntilReplaced) {
    struct Seen {
        int kind;
        int parity;
        Bytes bytes;
        size_t wanted;
        size_t parityErrors;
        std::string text;
        const void* link;
    };
    std::vector<Seen> seen;
    // The sink is set only after Configure, so only the two calls in between reach it. The read
    // wants 3 bytes and gets 61 and 03, the latter with one parity error. The write after the sink
    // is cleared reaches nothing, and both events carry the same link pointer.
    const TrelkonTraceSink sink = [](const TrelkonTraceEvent* e, void* to) {
        static_cast<std::vector<Seen>*>(to)->push_back(
            {e->kind, e->parity, Bytes(e->bytes, e->bytes + e->count), e->wanted, e->parity_errors,
             e->text, e->link});
    };
    auto device = std::make_shared<testing::FakeSerialDevice>();
    SerialPort port(device);  // LinkTrace() by default: off
    ASSERT_TRUE(port.OpenPath("/dev/fake"));
    ASSERT_TRUE(port.Configure(19200, ReadTimeouts{0, 0, 100}));
    TrelkonSetTraceSink(sink, &seen);
    const uint8_t address = 0x05;
    ASSERT_TRUE(port.Write(&address, 1));
    device->incoming.push_back({0x61, 0xFF, 0x00, 0x03});  // 03 with a parity error
    Bytes reply(3);
    EXPECT_FALSE(port.ReadExact(reply.data(), 3));
    TrelkonSetTraceSink(nullptr, nullptr);
    ASSERT_TRUE(port.Write(&address, 1));

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, TRELKON_TRACE_SENT);
    EXPECT_EQ(seen[0].parity, TRELKON_PARITY_MARK);
    EXPECT_EQ(seen[0].bytes, Bytes{0x05});
    EXPECT_EQ(seen[0].wanted, 1u);
    EXPECT_EQ(seen[0].text, "TX mark  05");
    EXPECT_EQ(seen[1].kind, TRELKON_TRACE_RECEIVED);
    EXPECT_EQ(seen[1].bytes, (Bytes{0x61, 0x03}));
    EXPECT_EQ(seen[1].wanted, 3u);
    EXPECT_EQ(seen[1].parityErrors, 1u);
    EXPECT_EQ(seen[1].link, seen[0].link);
}

}  // namespace
}  // namespace trelkon
