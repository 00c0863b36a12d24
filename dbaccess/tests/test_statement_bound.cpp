// A statement that runs longer than the connection's command time-out is ended by the server
// on PostgreSQL, where the bound is the session's own rather than a per-statement setting.
#include <gtest/gtest.h>

#include <chrono>

#include "dbaccess/interfaces.h"
#include "dbtest/db_fixture.h"
#include "runtime/com.h"

namespace {

TEST(PostgresStatementBound, ALongStatementEndsAtTheCommandTimeOut) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
        auto& cluster = dbtest::PostgresCluster::Shared();
        const std::string name = dbtest::PostgresCluster::UniqueName("bound");
        cluster.CreateDatabase(name);
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        connection.Call(&IConnection::put_CommandTimeout, 1);
        connection.Call(&IConnection::Open, _bstr_t(cluster.ConnectionString(name)).get(), nullptr,
                        nullptr);
        for (int run = 0; run < 2; ++run) {  // the first run prepares, the second reuses
            const auto start = std::chrono::steady_clock::now();
            const HRESULT hr =
                connection->Execute(_bstr_t("SELECT pg_sleep(20)").get(), 0, nullptr, nullptr);
            EXPECT_TRUE(FAILED(hr));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        }
        // A longer bound set later holds too: a short statement still runs.
        connection.Call(&IConnection::put_CommandTimeout, 5);
        EXPECT_TRUE(SUCCEEDED(
            connection->Execute(_bstr_t("SELECT pg_sleep(1.5)").get(), 0, nullptr, nullptr)));
        connection->Close();
        cluster.DropDatabase(name);
    }
    CoUninitialize();
}

}  // namespace
