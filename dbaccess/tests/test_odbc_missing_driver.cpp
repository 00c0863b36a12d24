// A connection whose driver cannot be loaded fails with its own code, so that a caller can tell
// "install the driver" from a server that refused; the description stays the driver manager's.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "dbaccess/interfaces.h"
#include "dbtest/db_fixture.h"
#include "error_description.h"
#include "runtime/com.h"

namespace {

// A loopback port that refuses connections: bound, never listening, for the test's duration.
class ClosedPort {
  public:
    // Binds to port 0 on loopback so the kernel picks a free port, then reads it back with
    // getsockname; listen is never called, so connections to it are refused. On any failure it
    // only records a test failure, and the port read back stays 0.
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no loopback port";
        port_ = ntohs(address.sin_port);
    }
    // The port stays reserved until the socket is closed here, so no other process can start
    // listening on it mid-test.
    ~ClosedPort() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int Port() const { return port_; }

  private:
    int fd_;
    int port_ = 0;
};

struct DriverCase {
    const char* name;
    std::function<std::filesystem::path()> library;  // what [SQL Server] names; empty: nothing
    bool noDriver;                                   // DB_E_NODRIVER expected
    std::string said;                                // in the description
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const DriverCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(MissingDriver, IsToldApartFromARefusal) {
    const DriverCase& c = GetParam();
    // FreeTDS reads these variables, so clearing them keeps settings from the environment from
    // changing where or how the driver connects.
    for (const char* name : {"FREETDSCONF", "FREETDS", "TDSVER", "TDSHOST", "TDSPORT"})
        ::unsetenv(name);
    // An empty path from the case's library function registers no driver at all.
    dbtest::PrivateOdbc odbc(c.library());
    ClosedPort closed;
    // The inner block releases the connection before CoUninitialize runs.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        connection.Call(&IConnection::put_ConnectionTimeout, 5);
        const std::string server = "127.0.0.1," + std::to_string(closed.Port());
        const HRESULT hr = connection->Open(
            _bstr_t(dbtest::SqlServerString(server, "sa", "", "card")).get(), nullptr, nullptr);
        EXPECT_TRUE(FAILED(hr));
        // Only an unloadable library may yield DB_E_NODRIVER; a refusing server must fail with
        // some other code.
        EXPECT_EQ(hr == DB_E_NODRIVER, c.noDriver) << std::hex << hr;
        // Read straight after the failed Open, so the description belongs to that failure.
        const std::string description = LastDescription();
        EXPECT_NE(description.find(c.said), std::string::npos) << description;
    }
    CoUninitialize();
}

INSTANTIATE_TEST_SUITE_P(
    Registrations, MissingDriver,
    ::testing::Values(DriverCase{"NothingRegistered", [] { return std::filesystem::path(); }, true,
                                 "[Driver Manager]Can't open lib 'SQL Server'"},
                      DriverCase{"LibraryGone",
                                 [] { return std::filesystem::path("/nonexistent/libtdsodbc.so"); },
                                 true, "Can't open lib '/nonexistent/libtdsodbc.so'"},
                      DriverCase{"ServerRefuses",
                                 [] {
                                     // The real FreeTDS library loads, so the failure comes from
                                     // the closed port refusing instead.
                                     return std::filesystem::path(
                                         dbtest::DriverLibrary(dbtest::OdbcDriver::FreeTds));
                                 },
                                 false, "[FreeTDS]"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
