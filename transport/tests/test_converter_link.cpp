/*
 * Drives the TCP link to a serial converter against an in-process fake converter that records each
 * command and can answer, stay silent or answer late on request. The link keeps two kinds of state
 * that the tests tell apart. One is a link-up flag that only a successful connect raises and an
 * unanswered parity command lowers. The other is a cached parity that close and reconnect reset to
 * unknown. The connect tests time a refused connection and one left pending in a full listen
 * queue.
 */
#include "converter_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "fake_converter.h"

namespace trelkon {
namespace {

using testing::FakeConverter;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Commands = std::vector<std::string>;

// Monotonic elapsed seconds, used for the connect time bounds.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A value with a nonzero high byte reads as an IPv4 address, most significant byte first, so
// 0xC0A80164 gives 192.168.1.100. The signed -1062731420 has the same bits and counts as an
// address too.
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

    // Declared before the link, so it is built first and destroyed last.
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
    // Five selections send only three commands, with Mark sent as PPR3 and Space as PPR4. A repeat
    // of the cached parity is skipped, and the state reads 1 for Mark and 0 for Space.
    for (const Step& step : {Step{Parity::Mark, 1}, Step{Parity::Mark, 1}, Step{Parity::Space, 0},
                             Step{Parity::Space, 0}, Step{Parity::Mark, 1}}) {
        ASSERT_TRUE(link.SelectParity(step.parity));
        EXPECT_EQ(link.parity_state(), step.state);
    }
    EXPECT_EQ(converter.commands(), (Commands{"PPR3", "PPR4", "PPR3"}));
}

TEST_F(ConverterLinkTest, CloseForgetsTheParityButKeepsTheLinkFlag) {
    ASSERT_TRUE(link.SelectParity(Parity::Mark));
    // Close resets the cached parity, so the next selection is sent even if it repeats the last
    // one.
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
    // The failed Space was never cached, so it is not skipped, and the third command is PPR4
    // again.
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
    // The stale PPR3 answer is now the only byte waiting; the parity staying unknown shows it was
    // not taken as the answer to PPR4.
    converter.silent = true;
    EXPECT_FALSE(link.SelectParity(Parity::Space));
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
}

TEST_F(ConverterLinkTest, NodeAddressIsSignExtendedAndLeavesTheParity) {
    // The answer byte is read as a signed 8-bit value: 0xFE gives -2 and 0x80 gives -128.
    for (const auto& [answer, expected] :
         std::vector<std::pair<uint8_t, long>>{{0xFE, -2}, {0x80, -128}, {0x7F, 127}, {0, 0}}) {
        converter.answer = answer;
        EXPECT_EQ(link.GetNodeAddr(), expected);
    }
    EXPECT_EQ(link.parity_state(), ConverterLink::kParityUnknown);
    // An unanswered query gives no value but, unlike a parity command, leaves the link flag up.
    converter.silent = true;
    EXPECT_EQ(link.GetNodeAddr(), std::nullopt);
    EXPECT_TRUE(link.link_up());
}

// A discard reads until nothing is pending: a closed connection must end it too.
TEST_F(ConverterLinkTest, DiscardEndsOnAClosedConnection) {
    converter.Send({0x10, 0x11});
    converter.CloseData();
    // Reading one byte proves the data has arrived, which leaves 0x11 and the end of stream for
    // the discard.
    link.SetReadDeadline(20000);
    uint8_t byte = 0;
    ASSERT_TRUE(link.ReadExact(&byte, 1));  // the bytes, and the close behind them, have come
    // Run on another thread so that a discard that never ends fails the five-second wait instead
    // of hanging the test.
    auto discarded = std::async(std::launch::async, [&] { link.DiscardInput(); });
    ASSERT_EQ(discarded.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(link.closed_by_peer());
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

// A listener whose queue is full leaves further connection requests unanswered: the connect
// gives up at its own deadline, neither before it nor at the system's far later one.
TEST(ConverterConnect, UnansweredConnectionGivesUpAtItsDeadline) {
    FakeConverter converter;
    uint16_t port = 0;
    const int listener = converter.BoundPortWithoutListener(&port);
    // Backlog 0 with no accept: the pending connection of first fills the queue, so the second
    // request gets no answer.
    ASSERT_EQ(listen(listener, 0), 0);
    ConverterLink first;
    ASSERT_TRUE(first.Connect(converter.address(), port));  // fills the queue
    ConverterLink link;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.Connect(converter.address(), port));
    const double took = SecondsSince(start);
    // The lower bound allows 10 ms of clock slack below the deadline.
    EXPECT_GE(took, ConverterLink::kConnectTimeoutMs / 1000.0 - 0.01);
    EXPECT_LT(took, ConverterLink::kConnectTimeoutMs / 1000.0 + 3.0);
    EXPECT_FALSE(link.IsConnected());
    EXPECT_FALSE(link.link_up());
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
    // Connecting again resets the parity, and the byte reaching the newly accepted connection
    // shows that writes go to the new socket.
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
