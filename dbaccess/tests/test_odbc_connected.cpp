// The connected-handle owner against a PostgreSQL cluster: giving it up ends the server session.
// No driver fails a call right after connecting on demand, so the owner is checked directly.
#include <gtest/gtest.h>

#include <optional>

#include "dbtest/db_fixture.h"
#include "odbc_connected.h"
#include "odbc_handles.h"

namespace {

using dbaccess::odbc::ConnectedDbc;
using dbaccess::odbc::EnvHandle;

EnvHandle Environment() {
    EnvHandle env;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env.Receive())));
    SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                  reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), 0);
    return env;
}

// DROP DATABASE without FORCE fails while a session uses the database (after waiting a few
// seconds for sessions that are ending).
TEST(OdbcConnectedDbc, GivingItUpEndsTheServerSession) {
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    dbtest::PostgresCluster& cluster = dbtest::PostgresCluster::Shared();
    const std::string name = dbtest::PostgresCluster::UniqueName("connected");
    cluster.CreateDatabase(name);
    const std::string admin =
        dbtest::SqlServerString(cluster.SocketFolder(), cluster.User(), "", "postgres");
    EnvHandle env = Environment();
    {
        ConnectedDbc dbc;
        dbc.Open(env.get(), cluster.ConnectionString(name), {});
        ASSERT_EQ(dbtest::Rows(
                      admin, "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = '" + name + "'")
                      .at(0)
                      .at(0),
                  "1");
    }
    EXPECT_NO_THROW(dbtest::Exec(admin, "DROP DATABASE " + name));
    cluster.DropDatabase(name);
}

}  // namespace
