// The RFC 2217 link against servers that misbehave on purpose: it opens or fails within its
// bounds, holds no more than its bound of their data, and says what the server did.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "component_fixture.h"
#include "fake_rfc2217_server.h"
#include "rfc2217_link.h"

namespace {

using trelkon::Parity;
using trelkon::Rfc2217Link;
using trelkon::SendResult;
using trelkon::testing::FakeRfc2217Server;
using Conduct = FakeRfc2217Server::Conduct;
using namespace std::chrono_literals;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Server(const FakeRfc2217Server& server) {
    return "RFC 2217 服务器 127.0.0.1:" + std::to_string(server.port());
}

struct OpenCase {
    const char* name;
    Conduct conduct;
    FakeRfc2217Server::Parity parity;
    const char* says;  // after the server's name
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileOpen : public ::testing::TestWithParam<OpenCase> {};

// The open ends well within its deadlines (2 s for the negotiation, 1 s per setting) however
// much the server sends; a server that would hold it for ever is stopped by the test.
TEST_P(HostileOpen, FailsWithinItsBoundSayingWhatTheServerDid) {
    FakeRfc2217Server server(GetParam().parity, false, GetParam().conduct);
    Rfc2217Link link;
    const auto start = std::chrono::steady_clock::now();
    auto opened = std::async(std::launch::async,
                             [&] { return link.Connect("127.0.0.1", server.port(), 9600); });
    if (opened.wait_for(15s) != std::future_status::ready) {
        server.Stop();  // the close ends the open
        FAIL() << "the open did not end within 15 s";
    }
    const auto problem = opened.get();
    EXPECT_LT(SecondsSince(start), 8.0);
    ASSERT_TRUE(problem.has_value());
    EXPECT_EQ(*problem, Server(server) + GetParam().says);
    EXPECT_FALSE(link.LinkUp());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileOpen,
    ::testing::Values(OpenCase{"endless_commands", Conduct::EndlessCommands,
                               FakeRfc2217Server::Parity::Acknowledged, " 没有回应选项协商。"},
                      OpenCase{"closes_at_once", Conduct::ClosesAtOnce,
                               FakeRfc2217Server::Parity::Acknowledged, " 关闭了连接。"},
                      OpenCase{"other_parity", Conduct::Plain,
                               FakeRfc2217Server::Parity::OtherAlways,
                               " 把串口设置 SET-PARITY MARK 确认为 SET-PARITY SPACE。"}),
    [](const auto& info) { return std::string(info.param.name); });

// Data from the first byte: what came before the settings were acknowledged is dropped and
// counted, and what comes after is held only up to the bound while nobody reads it.
TEST(HostileData, StreamBeforeAndAfterTheOpenIsBounded) {
    FakeRfc2217Server server(Conduct::Streams);
    Rfc2217Link link;
    ASSERT_EQ(link.Connect("127.0.0.1", server.port(), 19200), std::nullopt);
    EXPECT_GT(link.dropped_before_setup(), 0u);
    EXPECT_EQ(link.buffered(), 0u);
    EXPECT_TRUE(link.TakeNotice().starts_with(Server(server) + " 串口设置好之前发来的 " +
                                              std::to_string(link.dropped_before_setup())));
    // Each parity acknowledgement is read through the stream that fills the link meanwhile.
    const uint8_t address = 1;
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(link.Send(Parity::Mark, &address, 1), SendResult::Sent);
    link.SetReadTimeouts({0, 0, 200});
    uint8_t reply[6]{};
    ASSERT_TRUE(link.Receive(reply, sizeof reply));
    EXPECT_EQ(reply[0], 0x55);
    EXPECT_LE(link.buffered(), Rfc2217Link::kDataLimit);
    ASSERT_GT(server.streamed(), 4 * Rfc2217Link::kDataLimit);  // more came than is kept
    EXPECT_GT(link.dropped_over_limit(), 0u);
    EXPECT_TRUE(link.LinkUp());
}

class HostileAfterOpen : public ComponentTest, public ::testing::WithParamInterface<OpenCase> {};

// A server that fails the link after the open: the address byte fails softly, the notice says
// what the server did, and the read for a reply to a byte never sent does not wait for one.
TEST_P(HostileAfterOpen, TheNoticeSaysWhatTheServerDidAndNoReplyIsAwaited) {
    FakeRfc2217Server server(GetParam().parity, false, GetParam().conduct);
    auto link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
    auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
    frame->InitFrame(150);
    link->put_lComPort(0x7F000001);
    link->put_IPPort(server.port() | IPPORT_RFC2217);
    link->put_lReadTotalTimeoutConstant(30000);
    ASSERT_EQ(link->OpenComm(), S_OK);
    EXPECT_EQ(link->SendAddr(1), S_FALSE);
    const auto start = std::chrono::steady_clock::now();
    VARIANT_BOOL received = VARIANT_TRUE;
    EXPECT_EQ(link->ReceiveFrame(frame.get(), &received), S_OK);
    EXPECT_EQ(received, VARIANT_FALSE);
    EXPECT_LT(SecondsSince(start), 10.0);
    const auto line = link.As<IComFrameLine>();
    ASSERT_TRUE(line);
    _bstr_t notices;
    ASSERT_EQ(line->TakeLineNotices(notices.Receive()), S_OK);
    EXPECT_EQ(notices.utf8(), Server(server) + GetParam().says + "\n");
    VARIANT_BOOL up = VARIANT_TRUE;
    link->GetGv520State(&up);
    EXPECT_EQ(up, VARIANT_FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileAfterOpen,
    ::testing::Values(OpenCase{"half_closes", Conduct::HalfCloses,
                               FakeRfc2217Server::Parity::Acknowledged, " 关闭了连接。"},
                      OpenCase{"other_parity", Conduct::Plain, FakeRfc2217Server::Parity::Other,
                               " 把串口设置 SET-PARITY MARK 确认为 SET-PARITY SPACE。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
