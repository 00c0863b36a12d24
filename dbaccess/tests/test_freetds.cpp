// FreeTDS registered as "SQL Server" by nothing but its Driver= line: a server named without a
// port must get a TDS prelogin packet on 1433, "(local),port" one on 127.0.0.1's port, and
// "(local)" one on TDSPORT's; a peer that hangs up must end Open within its bound.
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
#include "error_description.h"
#include "runtime/com.h"

namespace {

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
    bool fixed1433;  // listen on 1433 of a loopback address no one else uses, else on a free port
    bool comma;      // the server text names the port
    bool tdsport;    // TDSPORT names the port
};

class FreeTdsAsSqlServer : public ::testing::TestWithParam<PortCase> {};

TEST_P(FreeTdsAsSqlServer, ThePreloginReachesThePortMeant) {
    const PortCase& c = GetParam();
    // 1433 on 127.0.0.1 may be a real server's: the default port gets an address of its own.
    int listener = -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    for (uint32_t host = c.fixed1433 ? 2 : 1; host < 255 && listener < 0; ++host) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        address.sin_port = htons(c.fixed1433 ? 1433 : 0);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + host);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(listener);
            listener = -1;
        }
    }
    ASSERT_GE(listener, 0) << "no loopback address with a free port " << (c.fixed1433 ? 1433 : 0);
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, ip, sizeof ip);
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
        const std::string server = c.fixed1433 ? std::string(ip)
                                   : c.comma   ? "(local)," + port
                                               : "(local)";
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
    ASSERT_FALSE(bytes.empty()) << "nothing reached " << ip << ":" << port;
    EXPECT_EQ(bytes[0], 0x12) << "not a TDS prelogin packet";
}

INSTANTIATE_TEST_SUITE_P(Ports, FreeTdsAsSqlServer,
                         ::testing::Values(PortCase{"Default1433", true, false, false},
                                           PortCase{"HostCommaPort", false, true, false},
                                           PortCase{"Tdsport", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
