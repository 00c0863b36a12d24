// A stop request (Ctrl-C in the command-line tool) ends the waits of a link that is opening at
// once, and leaves a command exchange under way to finish within its own time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "converter_link.h"
#include "fake_converter.h"
#include "fake_rfc2217_server.h"
#include "rfc2217_link.h"
#include "runtime/interrupt.h"

namespace {

using trelkon::Parity;
using trelkon::Rfc2217Link;
using trelkon::SendResult;
using trelkon::testing::FakeRfc2217Server;
using namespace std::chrono_literals;

// The request is process-wide: each test leaves none behind.
class StopRequest : public ::testing::Test {
  protected:
    void TearDown() override { ClearInterrupt(); }
};

// The negotiation would wait a minute for a server that only sends commands.
TEST_F(StopRequest, EndsTheNegotiationAtOnce) {
    FakeRfc2217Server server(FakeRfc2217Server::Conduct::EndlessCommands);
    Rfc2217Link link;
    link.SetSetupTimes({5000, 60000, 60000});
    auto opened = std::async(std::launch::async,
                             [&] { return link.Connect("127.0.0.1", server.port(), 19200); });
    ASSERT_EQ(opened.wait_for(300ms), std::future_status::timeout);
    const auto asked = std::chrono::steady_clock::now();
    RequestInterrupt();
    if (opened.wait_for(30s) != std::future_status::ready) {
        server.Stop();
        FAIL() << "the open went on after the stop request";
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count(), 2.0);
    const auto problem = opened.get();
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, "RFC 2217 服务器 127.0.0.1:" + std::to_string(server.port()) +
                            " 连接中止：收到停止请求。");
}

TEST_F(StopRequest, StandingRequestFailsAConverterConnect) {
    trelkon::testing::FakeConverter converter;
    trelkon::ConverterLink link;
    RequestInterrupt();
    EXPECT_FALSE(link.Connect(converter.address(), converter.tcp_port()));
    EXPECT_EQ(link.connect_problem(), "转换器 " + converter.address() + ":" +
                                          std::to_string(converter.tcp_port()) +
                                          " 连接中止：收到停止请求。");
}

// Opened before the request: the parity setting and the reply of the exchange still come.
TEST_F(StopRequest, LeavesAnExchangeUnderWayToFinish) {
    FakeRfc2217Server server(FakeRfc2217Server::Parity::Acknowledged);
    server.ReplyWith({0x61, 0x03, 0x01, 0x00, 0x01, 0x5A});
    Rfc2217Link link;
    ASSERT_EQ(link.Connect("127.0.0.1", server.port(), 19200), std::nullopt);
    link.SetReadTimeouts({0, 0, 10000});
    RequestInterrupt();
    const uint8_t address = 1;
    ASSERT_EQ(link.Send(Parity::Mark, &address, 1), SendResult::Sent);
    uint8_t reply[6]{};
    ASSERT_TRUE(link.Receive(reply, sizeof reply));
    EXPECT_EQ(reply[0], 0x61);
    EXPECT_TRUE(link.LinkUp());
}

}  // namespace
