// FreeTDS registered as "SQL Server" by nothing but its Driver= line: Server=(local) must reach
// 127.0.0.1 with a TDS prelogin packet on 1433, on the port of "(local),port", or on TDSPORT's;
// a peer that hangs up must end Open within its bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <optional>
#include <vector>

#include "dbaccess/interfaces.h"
#include "dbtest/db_fixture.h"
#include "runtime/com.h"

namespace {

std::string LastDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::string description = Utf8FromBstr(text);
    SysFreeString(text);
    info->Release();
    return description;
}

// Accepts one connection, keeps its first bytes, hangs up and stops listening.
std::vector<unsigned char> FirstBytes(int listener) {
    std::vector<unsigned char> bytes;
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) == 1) {
        int peer = ::accept(listener, nullptr, nullptr);
        if (peer >= 0) {
            pollfd q{peer, POLLIN, 0};
            if (::poll(&q, 1, 10000) == 1) {
                unsigned char buffer[512];
                ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n > 0)
                    bytes.assign(buffer, buffer + n);
            }
            ::close(peer);
        }
    }
    ::close(listener);
    return bytes;
}

struct PortCase {
    const char* name;
    bool fixed1433;  // listen on 1433, else on a free port
    bool comma;      // the server text names the port
    bool tdsport;    // TDSPORT names the port
};

class FreeTdsAsSqlServer : public ::testing::TestWithParam<PortCase> {};

TEST_P(FreeTdsAsSqlServer, ThePreloginReachesThePortMeant) {
    const PortCase& c = GetParam();
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(c.fixed1433 ? 1433 : 0);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(listener);
        GTEST_SKIP() << "127.0.0.1:1433 is not free (errno " << errno << ")";
    }
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    ASSERT_EQ(::listen(listener, 4), 0);
    auto received = std::async(std::launch::async, FirstBytes, listener);

    // Only the private ODBC configuration: nothing else tells FreeTDS where to go.
    for (const char* name : {"FREETDSCONF", "FREETDS", "TDSVER", "TDSHOST", "TDSPORT", "TDSQUERY"})
        ::unsetenv(name);
    if (c.tdsport)
        ::setenv("TDSPORT", port.c_str(), 1);
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::FreeTds);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        const std::string password = "Tds-secret-3";
        const std::string server = c.comma ? "(local)," + port : "(local)";
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        connection.Call(&IConnection::put_ConnectionTimeout, 5);
        HRESULT hr =
            connection->Open(_bstr_t(dbtest::SqlServerString(server, "sa", password, "card")).get(),
                             nullptr, nullptr);
        EXPECT_TRUE(FAILED(hr));
        std::string description = LastDescription();
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(description.find(password), std::string::npos) << description;
    }
    CoUninitialize();
    ::unsetenv("TDSPORT");

    std::vector<unsigned char> bytes = received.get();
    ASSERT_FALSE(bytes.empty()) << "nothing reached 127.0.0.1:" << port;
    EXPECT_EQ(bytes[0], 0x12) << "not a TDS prelogin packet";
}

INSTANTIATE_TEST_SUITE_P(Ports, FreeTdsAsSqlServer,
                         ::testing::Values(PortCase{"Default1433", true, false, false},
                                           PortCase{"HostCommaPort", false, true, false},
                                           PortCase{"Tdsport", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
