// An RFC 2217 server that fails the link after the open: the state poll's log keeps its
// failure line and has one line saying what the server did.
#include "fake_rfc2217_server.h"
#include "presenter_fixture.h"

namespace {

using trelkon::testing::FakeRfc2217Server;

// Settings for RFC 2217 mode to the loopback address at the fake server's port. The port is turned
// into text once, in the constructor.
class Rfc2217At : public LinkSettings {
  public:
    explicit Rfc2217At(uint16_t port) : port_(std::to_string(port)) {}
    bool SerialMode() const override { return false; }
    bool Rfc2217Mode() const override { return true; }
    std::string PortText() const override { return "1"; }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return "127.0.0.1"; }
    std::string TcpPortText() const override { return port_; }

  private:
    std::string port_;
};

struct FailureCase {
    const char* name;
    FakeRfc2217Server::Conduct conduct;
    FakeRfc2217Server::Parity parity;
    const char* says;  // after the server's name
};

// Lets the test framework print a case by its name instead of its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class Rfc2217Failures : public ::testing::TestWithParam<FailureCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(Rfc2217Failures, StatePollSaysWhatTheServerDid) {
    FakeRfc2217Server server(GetParam().parity, false, GetParam().conduct);
    Rfc2217At settings(server.port());
    KeptLog log;
    {
        LinkSession session;
        CFileDownloadPresenter page(settings, log, session);
        // The poll fails because of what the server did, so the linked run returns 0.
        EXPECT_EQ(page.RunLinked([&] { return page.QueryState(1); }), 0);
    }
    // Exactly two lines, in this order: the line about the server first, then the poll's own
    // failure line.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "RFC 2217 服务器 127.0.0.1:" + std::to_string(server.port()) + GetParam().says,
                  "取得设备状态失败！设备地址为 1 。"}));
}

// The lambda builds each test's name from the case's `name`.
INSTANTIATE_TEST_SUITE_P(
    Presenter, Rfc2217Failures,
    ::testing::Values(FailureCase{"half_closes", FakeRfc2217Server::Conduct::HalfCloses,
                                  FakeRfc2217Server::Parity::Acknowledged, " 关闭了连接。"},
                      FailureCase{"other_parity", FakeRfc2217Server::Conduct::Plain,
                                  FakeRfc2217Server::Parity::Other,
                                  " 把串口设置 SET-PARITY MARK 确认为 SET-PARITY SPACE。"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
