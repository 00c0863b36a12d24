#include "converter_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <ostream>
#include <thread>

#include "fake_converter.h"

namespace trelkon {
namespace {

using testing::FakeConverter;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Commands = std::vector<std::string>;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(ConverterAddress, PortValueWithAHighByteIsAnAddress) {
    EXPECT_EQ(ConverterLink::AddressText(0xC0A80164u), "192.168.1.100");
    EXPECT_EQ(ConverterLink::AddressText(0x7F000002u), "127.0.0.2");
    EXPECT_EQ(ConverterLink::AddressText(0xFFFFFFFFu), "255.255.255.255");
    EXPECT_TRUE(ConverterLink::IsAddress(-1062731420));  // 0xC0A80164
    EXPECT_FALSE(ConverterLink::IsAddress(0x00FFFFFF));
    EXPECT_FALSE(ConverterLink::IsAddress(3));
}

class ConverterLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(link.Connect(converter.address(), converter.tcp_port()));
        ASSERT_TRUE(converter.Accept());
    }

    FakeConverter converter;
    ConverterLink link;
};

TEST_F(ConverterLinkTest, ConnectRaisesTheLinkFlagWithParityUnknown) {
    EXPECT_TRUE(link.link_up());
    EXPECT_TRUE(link.IsConnected());
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
}

TEST_F(ConverterLinkTest, ParityCommandIsSentOnlyWhenTheParityChanges) {
    struct Step {
        Parity parity;
        int state;
    };
    for (const Step& step : {Step{Parity::Mark, 1}, Step{Parity::Mark, 1}, Step{Parity::Space, 0},
                             Step{Parity::Space, 0}, Step{Parity::Mark, 1}}) {
        ASSERT_TRUE(link.SelectParity(step.parity));
        EXPECT_EQ(link.parity_state(), step.state);
    }
    EXPECT_EQ(converter.commands(), (Commands{"PPR3", "PPR4", "PPR3"}));
}

TEST_F(ConverterLinkTest, CloseForgetsTheParityButKeepsTheLinkFlag) {
    ASSERT_TRUE(link.SelectParity(Parity::Mark));
    link.Close();
    EXPECT_FALSE(link.IsConnected());
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
    EXPECT_TRUE(link.link_up());
}

TEST_F(ConverterLinkTest, UnansweredCommandKeepsTheStateAndDropsTheLink) {
    ASSERT_TRUE(link.SelectParity(Parity::Mark));
    converter.silent = true;
    EXPECT_FALSE(link.SelectParity(Parity::Space));
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityMark);
    EXPECT_FALSE(link.link_up());
    converter.silent = false;
    EXPECT_TRUE(link.SelectParity(Parity::Space));  // sent again
    EXPECT_EQ(link.parity_state(), ConverterLink::kParitySpace);
    EXPECT_FALSE(link.link_up());  // only a connect raises it
    EXPECT_EQ(converter.commands(), (Commands{"PPR3", "PPR4", "PPR4"}));
}

TEST_F(ConverterLinkTest, LateAnswerIsNotTakenForTheNextCommand) {
    converter.answer_delay_ms = 150;
    EXPECT_FALSE(link.SelectParity(Parity::Mark));
    ASSERT_TRUE(converter.WaitAnswers(1));  // the late answer is now waiting on the socket
    converter.answer_delay_ms = 0;
    converter.silent = true;
    EXPECT_FALSE(link.SelectParity(Parity::Space));
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
}

TEST_F(ConverterLinkTest, NodeAddressIsSignExtendedAndLeavesTheParity) {
    for (const auto& [answer, expected] :
         std::vector<std::pair<uint8_t, long>>{{0xFE, -2}, {0x80, -128}, {0x7F, 127}, {0, 0}}) {
        converter.answer = answer;
        EXPECT_EQ(link.GetNodeAddr(), expected);
    }
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
    converter.silent = true;
    EXPECT_EQ(link.GetNodeAddr(), std::nullopt);
    EXPECT_TRUE(link.link_up());
}

TEST_F(ConverterLinkTest, WrittenBytesReachTheConverter) {
    const Bytes frame = {0x01, 0x00, 0xEA, 0xFF};
    ASSERT_TRUE(link.Write(frame.data(), frame.size()));
    EXPECT_EQ(converter.Receive(frame.size()), frame);
}

TEST_F(ConverterLinkTest, WriteToAClosedConnectionDropsTheLink) {
    converter.CloseData();
    const uint8_t byte = 0xFF;
    bool failed = false;
    for (int i = 0; i < 100 && !failed; ++i) {  // the first send may still be accepted
        failed = !link.Write(&byte, 1);
        if (!failed)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(failed);
    EXPECT_FALSE(link.link_up());
}

struct Deadline {
    uint32_t deadline_ms;
    int reply_after_ms;
    bool received;
};

std::ostream& operator<<(std::ostream& out, const Deadline& c) {
    return out << "deadline " << c.deadline_ms << " ms, reply after " << c.reply_after_ms << " ms";
}

class ConverterDeadline : public ConverterLinkTest,
                          public ::testing::WithParamInterface<Deadline> {};

TEST_P(ConverterDeadline, ReplyCountsOnlyBeforeTheDeadline) {
    const Deadline& c = GetParam();
    link.SetReadDeadline(c.deadline_ms);
    const Bytes reply = {0x61, 0x00, 0x9E};
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.reply_after_ms));
        converter.Send(reply);
    });
    const auto start = std::chrono::steady_clock::now();
    Bytes got(3);
    const bool ok = link.ReadExact(got.data(), 3);
    const double took = SecondsSince(start);
    peer.join();
    EXPECT_EQ(ok, c.received);
    if (ok) {
        EXPECT_EQ(got, reply);
    }
    EXPECT_LT(took, c.deadline_ms / 1000.0 + 2.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConverterDeadline,
                         ::testing::Values(Deadline{15, 200, false}, Deadline{3000, 200, true}));

TEST_F(ConverterLinkTest, ReplyInPiecesIsCollected) {
    link.SetReadDeadline(3000);
    std::thread peer([&] {
        converter.Send({0x61, 0x03});
        std::this_thread::sleep_for(30ms);
        converter.Send({0x01, 0x02, 0x03, 0x04});
    });
    Bytes got(6);
    EXPECT_TRUE(link.ReadExact(got.data(), 6));
    peer.join();
    EXPECT_EQ(got, (Bytes{0x61, 0x03, 0x01, 0x02, 0x03, 0x04}));
}

TEST_F(ConverterLinkTest, DiscardDropsPendingInput) {
    link.SetReadDeadline(3000);
    converter.Send({0x10, 0x11, 0x12});
    uint8_t byte = 0;
    ASSERT_TRUE(link.ReadExact(&byte, 1));  // the bytes have arrived
    link.DiscardInput();
    link.SetReadDeadline(100);
    EXPECT_FALSE(link.ReadExact(&byte, 1));
}

TEST_F(ConverterLinkTest, DiscardAndReadEndOnAClosedConnection) {
    converter.Send({0x10, 0x11});
    converter.CloseData();
    link.SetReadDeadline(20000);
    uint8_t byte = 0;
    ASSERT_TRUE(link.ReadExact(&byte, 1));  // the bytes, and the close behind them, have come
    auto discarded = std::async(std::launch::async, [&] { link.DiscardInput(); });
    ASSERT_EQ(discarded.wait_for(5s), std::future_status::ready);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.ReadExact(&byte, 1));
    EXPECT_LT(SecondsSince(start), 10.0);
}

TEST(ConverterConnect, RefusedConnectionFailsWithinTheBound) {
    FakeConverter converter;
    uint16_t port = 0;
    const int blocker = converter.BoundPortWithoutListener(&port);
    ConverterLink link;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.Connect(converter.address(), port));
    EXPECT_LT(SecondsSince(start), 5.0 + 3.0);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.link_up());
    close(blocker);
}

// A listener whose queue is full drops further connection requests unanswered. How long the
// give-up takes is measured in bench/link_bench.cpp.
TEST(ConverterConnect, UnansweredConnectionGivesUp) {
    FakeConverter converter;
    uint16_t port = 0;
    const int listener = converter.BoundPortWithoutListener(&port);
    ASSERT_EQ(listen(listener, 0), 0);
    ConverterLink first;
    ASSERT_TRUE(first.Connect(converter.address(), port));  // fills the queue
    ConverterLink link;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.Connect(converter.address(), port));
    EXPECT_LT(SecondsSince(start), 60.0);  // it does end
    EXPECT_FALSE(link.IsConnected());
    close(listener);
}

TEST(ConverterConnect, BadAddressTextFails) {
    ConverterLink link;
    EXPECT_FALSE(link.Connect("300.1.2.3", 1001));
    EXPECT_FALSE(link.link_up());
}

TEST(ConverterConnect, ReconnectReplacesTheSockets) {
    FakeConverter converter;
    ConverterLink link;
    ASSERT_TRUE(link.Connect(converter.address(), converter.tcp_port()));
    ASSERT_TRUE(converter.Accept());
    ASSERT_TRUE(link.SelectParity(Parity::Space));
    ASSERT_TRUE(link.Connect(converter.address(), converter.tcp_port()));
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
    ASSERT_TRUE(converter.Accept());
    const uint8_t byte = 0x42;
    ASSERT_TRUE(link.Write(&byte, 1));
    EXPECT_EQ(converter.Receive(1), Bytes{0x42});
}

TEST(ConverterConnect, OperationsWithoutAConnectionFail) {
    ConverterLink link;
    uint8_t byte = 0;
    EXPECT_FALSE(link.SelectParity(Parity::Mark));
    EXPECT_FALSE(link.Write(&byte, 1));
    EXPECT_FALSE(link.ReadExact(&byte, 1));
    EXPECT_EQ(link.GetNodeAddr(), std::nullopt);
    link.DiscardInput();
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
}

}  // namespace
}  // namespace trelkon
