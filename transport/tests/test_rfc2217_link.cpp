// The RFC 2217 link against ser2net in front of the simulated line, and against a small
// server of our own for the answers ser2net never gives.
#include <gtest/gtest.h>

#include "component_fixture.h"
#include "fake_rfc2217_server.h"
#include "rfc2217_link.h"
#include "ser2net_server.h"
#include "sim_pty_process.h"

namespace {

using trelkon::Parity;
using trelkon::Rfc2217Link;
using trelkon::SendResult;
using trelkon::testing::FakeRfc2217Server;

constexpr uint8_t kStateReply = 0x61;

// The state reply a terminal sends for its address byte: function, length, three data bytes
// and the checksum; which terminal answered is the first data byte.
struct StateReply {
    bool came = false;
    uint8_t address = 0;
};

StateReply ReadStateReply(Rfc2217Link& link) {
    uint8_t reply[6]{};
    StateReply r;
    r.came = link.Receive(reply, sizeof reply) && reply[0] == kStateReply;
    r.address = reply[2];
    return r;
}

struct ParityCase {
    const char* name;
    Parity parity;
    bool answered;
};

// Without this gtest prints the case's bytes, pointer included, into the test's name.
void PrintTo(const ParityCase& c, std::ostream* os) {
    *os << c.name;
}

class AddressParity : public ::testing::TestWithParam<ParityCase> {};

// Terminal 1 is addressed with the parity of the case. A terminal that takes the byte for an
// address answers it; one that does not stays silent, and then addressing terminal 2 with mark
// gets terminal 2's reply first. Terminal 2 is never addressed while terminal 1 may still answer,
// since a new address byte on the bus would cut terminal 1's turn short.
TEST_P(AddressParity, OnlyAMarkAddressByteIsAnswered) {
    ser2nettest::SimPtyProcess line({"--addr", "1,2"});
    ser2nettest::Ser2netServer server(line.path());
    Rfc2217Link link;
    ASSERT_EQ(link.Connect("127.0.0.1", server.Port(), 19200), std::nullopt);
    link.SetReadTimeouts({0, 0, 60000});  // the replies are read, never waited out
    const uint8_t first = 1, second = 2;
    ASSERT_EQ(link.Send(GetParam().parity, &first, 1), SendResult::Sent);
    if (!GetParam().answered) {
        // Silence first: switching to mark while the server may still hold the space byte
        // could send it as an address after all.
        link.SetReadTimeouts({0, 0, 500});
        EXPECT_FALSE(ReadStateReply(link).came);
        link.SetReadTimeouts({0, 0, 60000});
        ASSERT_EQ(link.Send(Parity::Mark, &second, 1), SendResult::Sent);
    }
    const StateReply reply = ReadStateReply(link);
    ASSERT_TRUE(reply.came);
    EXPECT_EQ(reply.address, GetParam().answered ? first : second);
    EXPECT_TRUE(link.LinkUp());
}

INSTANTIATE_TEST_SUITE_P(Cases, AddressParity,
                         ::testing::Values(ParityCase{"mark", Parity::Mark, true},
                                           ParityCase{"space", Parity::Space, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Rfc2217Open, ServerWithoutTheSerialPortOptionIsRefusedWithItsReason) {
    ser2nettest::SimPtyProcess line;
    ser2nettest::Ser2netServer plain_telnet(line.path(), "telnet");
    FakeRfc2217Server refusing(FakeRfc2217Server::Parity::Acknowledged, true);
    for (uint16_t port : {plain_telnet.Port(), refusing.port()}) {
        Rfc2217Link link;
        const auto problem = link.Connect("127.0.0.1", port, 19200);
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find("拒绝 COM-PORT-OPTION"), std::string::npos) << *problem;
        EXPECT_FALSE(link.LinkUp());
    }
}

// Server notices and doubled 0xFF inside a reply, each byte in a send of its own: the reply
// comes out whole and plain.
TEST(Rfc2217Data, NoticesAndDoubledFFAreTakenOutOfTheReply) {
    FakeRfc2217Server server(FakeRfc2217Server::Parity::Acknowledged);
    server.ReplyWith({0x61, 255, 250, 44,  106, 0x60, 255, 240,  // NOTIFY-LINESTATE
                      0x03, 255, 255,                            // 0xFF as data
                      255,  250, 44,  107, 255, 255,  255, 240,  // NOTIFY-MODEMSTATE 0xFF
                      0x00, 255, 241,                            // NOP
                      255,  255, 0x5F});
    Rfc2217Link link;
    ASSERT_EQ(link.Connect("127.0.0.1", server.port(), 19200), std::nullopt);
    link.SetReadTimeouts({0, 0, 60000});
    const uint8_t address = 1;
    ASSERT_EQ(link.Send(Parity::Mark, &address, 1), SendResult::Sent);
    uint8_t reply[5]{};
    ASSERT_TRUE(link.Receive(reply, sizeof reply));
    EXPECT_EQ(std::vector<uint8_t>(reply, reply + 5),
              (std::vector<uint8_t>{0x61, 0x03, 0xFF, 0x00, 0xFF}));
    ASSERT_TRUE(link.Receive(reply, 1));
    EXPECT_EQ(reply[0], 0x5F);
    EXPECT_TRUE(link.LinkUp());
}

class Rfc2217Component : public ComponentTest {
  protected:
    void SetUp() override {
        ComponentTest::SetUp();
        link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
        frame = ComPtr<IFrame>::Create(CLSID_Frame);
        frame->InitFrame(150);
        frame->put_unFunction(0x65);
    }
    void TearDown() override {
        link.Release();
        frame.Release();
        ComponentTest::TearDown();
    }
    HRESULT OpenOn(uint16_t port) {
        link->put_lComPort(0x7F000001);
        link->put_IPPort(port | IPPORT_RFC2217);
        return link->OpenComm();
    }
    VARIANT_BOOL Up() {
        VARIANT_BOOL up = 0;
        link->GetGv520State(&up);
        return up;
    }
    ComPtr<IComFrame> link;
    ComPtr<IFrame> frame;
};

TEST_F(Rfc2217Component, RefusedSerialPortOptionFailsTheOpenWithAClearLine) {
    FakeRfc2217Server server(FakeRfc2217Server::Parity::Acknowledged, true);
    EXPECT_EQ(OpenOn(server.port()), HRESULT(0x8004025E));
    EXPECT_EQ(ThreadError::Take().description,
              "连接IP地址出错！\r\nRFC 2217 服务器 127.0.0.1:" + std::to_string(server.port()) +
                  " 拒绝 COM-PORT-OPTION（RFC 2217 串口控制），无法设置校验位。");
    EXPECT_EQ(Up(), 0);
}

class ParityAnswer : public Rfc2217Component,
                     public ::testing::WithParamInterface<FakeRfc2217Server::Parity> {};

// A parity change without its acknowledgement is a link failure: the frame fails with the
// send error, a later address byte softly; nothing goes out under a parity not confirmed.
TEST_P(ParityAnswer, MissingOrOtherAcknowledgementFailsTheLink) {
    FakeRfc2217Server server(GetParam());
    ASSERT_EQ(OpenOn(server.port()), S_OK);
    EXPECT_EQ(Up(), 1);
    EXPECT_EQ(link->SendFrame(frame.get()), HRESULT(0x8004025A));
    EXPECT_EQ(Up(), 0);
    EXPECT_EQ(link->SendAddr(1), S_FALSE);
    EXPECT_EQ(link->CloseComm(), S_OK);
    EXPECT_TRUE(server.data().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ParityAnswer,
                         ::testing::Values(FakeRfc2217Server::Parity::Unanswered,
                                           FakeRfc2217Server::Parity::Other),
                         [](const auto& info) {
                             return info.param == FakeRfc2217Server::Parity::Unanswered
                                        ? "unanswered"
                                        : "other";
                         });

TEST_F(Rfc2217Component, AcknowledgedChangesKeepTheLinkUp) {
    FakeRfc2217Server server(FakeRfc2217Server::Parity::Acknowledged);
    ASSERT_EQ(OpenOn(server.port()), S_OK);
    EXPECT_EQ(link->SendFrame(frame.get()), S_OK);
    EXPECT_EQ(link->SendAddr(1), S_OK);
    EXPECT_EQ(Up(), 1);
}

}  // namespace
