// Connection and Recordset created by class identifier, against SQLite (sqliteodbc) and
// PostgreSQL (psqlODBC), each registered as "SQL Server" in a private ODBC configuration.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/interfaces.h"
#include "dbtest/db_fixture.h"
#include "error_description.h"
#include "runtime/com.h"

namespace {

// Chooses the ODBC driver and how the fixture finds its databases.
enum class Kind { Sqlite, Postgres };

// Fills vt and llVal by hand to build a 64-bit integer variant.
_variant_t Int8(int64_t value) {
    _variant_t v;
    v.vt = VT_I8;
    v.llVal = value;
    return v;
}

// Converts the text to VT_DECIMAL; a failed conversion is recorded as a test failure with the
// text, and v is returned as that call left it.
_variant_t Decimal(const char* text) {
    _variant_t source = _variant_t::Text(text);
    _variant_t v;
    EXPECT_EQ(VariantChangeType(&v, &source, 0, VT_DECIMAL), S_OK) << text;
    return v;
}

// An explicit VT_NULL, as opposed to the default-constructed variant the "empty" case binds.
_variant_t Null() {
    _variant_t v;
    v.vt = VT_NULL;
    return v;
}

// The third SYSTEMTIME field is the day of the week, left 0; milliseconds are 0 as well.
_variant_t Date(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st{year, month, 0, day, hour, minute, second, 0};
    DATE date = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
    return _variant_t::Of(VT_DATE, date);
}

// The value as text, for comparing values of one type.
std::string Text(const VARIANT& v) {
    if (v.vt == VT_NULL || v.vt == VT_EMPTY)
        return "(null)";
    if (v.vt == VT_DATE)
        return std::to_string(v.date);
    _variant_t text;
    if (FAILED(VariantChangeType(&text, &v, 0, VT_BSTR)))
        return "(no text)";
    return Utf8FromBstr(text.bstrVal);
}

// Each test initialises COM, sets up a private ODBC configuration for its driver and gets two
// databases: two SQLite files, or two uniquely named databases in the shared PostgreSQL cluster.
class OdbcComponents : public ::testing::TestWithParam<Kind> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        bool sqlite = GetParam() == Kind::Sqlite;
        odbc_ = std::make_unique<dbtest::PrivateOdbc>(sqlite ? dbtest::OdbcDriver::Sqlite
                                                             : dbtest::OdbcDriver::Postgres);
        // For SQLite user_ stays empty; server_ and both database names come from the card files.
        if (sqlite) {
            file_ = std::make_unique<dbtest::SqliteCardDb>();
            other_ = std::make_unique<dbtest::SqliteCardDb>();
            database_ = file_->Database();
            otherDatabase_ = other_->Database();
            server_ = file_->Server();
        } else {
            dbtest::PostgresCluster& cluster = dbtest::PostgresCluster::Shared();
            // The second database's name is derived from the first, so both are unique together.
            database_ = dbtest::PostgresCluster::UniqueName("dbaccess");
            otherDatabase_ = database_ + "_other";
            cluster.CreateDatabase(database_);
            cluster.CreateDatabase(otherDatabase_);
            server_ = cluster.SocketFolder();
            user_ = cluster.User();
        }
    }

    // Drops both PostgreSQL databases and every role MakeRole recorded; the SQLite files go with
    // the unique_ptr members after TearDown returns.
    void TearDown() override {
        if (GetParam() == Kind::Postgres) {
            dbtest::PostgresCluster& cluster = dbtest::PostgresCluster::Shared();
            cluster.DropDatabase(database_);
            cluster.DropDatabase(otherDatabase_);
            for (const std::string& role : roles_)
                dbtest::Exec(Admin(), "DROP ROLE IF EXISTS " + role);
        }
        CoUninitialize();
    }

    std::string ConnectionString(const std::string& password = "") const {
        return dbtest::SqlServerString(server_, user_, password, database_);
    }
    // The same server and user with no password, defaulting to the postgres database.
    std::string Admin(const std::string& database = "postgres") const {
        return dbtest::SqlServerString(server_, user_, "", database);
    }

    // A login role with a password, for the checks that need one (PostgreSQL only).
    std::string MakeRole(const std::string& password) {
        // The role is recorded before it is created, and TearDown uses DROP ROLE IF EXISTS, so a
        // failed CREATE leaves nothing that breaks cleanup.
        std::string role = dbtest::PostgresCluster::UniqueName("vk_role");
        roles_.push_back(role);
        // The password is placed between single quotes as it stands, so it must not contain a
        // quote; none of the passwords used here do.
        dbtest::Exec(Admin(), "CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'");
        return role;
    }

    // A failed Open is recorded but not fatal; the connection object is returned either way.
    ComPtr<IConnection> Open(const std::string& connectionString) {
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        HRESULT hr = connection->Open(_bstr_t(connectionString).get(), nullptr, nullptr);
        EXPECT_EQ(hr, S_OK) << LastDescription();
        return connection;
    }

    // Parameters go as a count and an array; affected is optional. A failing ASSERT returns from
    // this helper only, not from the test.
    void Execute(IConnection* connection, const std::string& sql,
                 std::vector<_variant_t> params = {}, LONG* affected = nullptr) {
        HRESULT hr = connection->Execute(_bstr_t(sql).get(), static_cast<ULONG>(params.size()),
                                         params.data(), affected);
        ASSERT_EQ(hr, S_OK) << sql << ": " << LastDescription();
    }

    // Every row of a query through the Recordset.
    std::vector<std::vector<_variant_t>> Query(IConnection* connection, const std::string& sql,
                                               LONG type = adCmdText,
                                               std::vector<_variant_t> params = {}) {
        // A failed Open is recorded and gives no rows, so callers that count rows see zero.
        auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
        std::vector<std::vector<_variant_t>> rows;
        HRESULT hr = recordset->Open(_bstr_t(sql).get(), connection, type,
                                     static_cast<ULONG>(params.size()), params.data());
        EXPECT_EQ(hr, S_OK) << sql << ": " << LastDescription();
        if (FAILED(hr))
            return rows;
        // The field count is read once and used for every row.
        LONG fields = 0;
        recordset.Call(&IRecordset::get_FieldCount, &fields);
        VARIANT_BOOL eof = VARIANT_FALSE;
        // The comma operator calls get_EOF first and then tests the value it stored.
        while (recordset.Call(&IRecordset::get_EOF, &eof), !eof) {
            std::vector<_variant_t> row(static_cast<size_t>(fields));
            for (LONG i = 0; i < fields; ++i)
                recordset.Call(&IRecordset::GetValue, _variant_t::Of(VT_I4, i), row[i].Receive());
            rows.push_back(std::move(row));
            recordset.Call(&IRecordset::MoveNext);
        }
        return rows;
    }

    std::unique_ptr<dbtest::PrivateOdbc> odbc_;
    std::unique_ptr<dbtest::SqliteCardDb> file_;
    std::unique_ptr<dbtest::SqliteCardDb> other_;
    std::string server_, user_, database_, otherDatabase_;
    std::vector<std::string> roles_;
};

// One column of the values table: what is bound into it, and the VARTYPE and Text() expected when
// it is read back.
struct ValueCase {
    const char* column;
    const char* sqlType;
    _variant_t value;
    VARTYPE readType;
    std::string readText;  // Text() of what comes back
};

TEST_P(OdbcComponents, BoundValuesComeBackWithTheirTypes) {
    const bool sqlite = GetParam() == Kind::Sqlite;
    const std::vector<ValueCase> cases = {
        {"i2", "SMALLINT", _variant_t::Of(VT_I2, -12345), VT_I2, "-12345"},
        {"u1", "SMALLINT", _variant_t::Of(VT_UI1, 200), VT_I2, "200"},
        {"i4", "INTEGER", _variant_t::Of(VT_I4, -2000000000), VT_I4, "-2000000000"},
        // PostgreSQL has no one-byte integers; the SQLite driver reports REAL as a double.
        {"tiny", sqlite ? "TINYINT" : "SMALLINT", _variant_t::Of(VT_UI1, 255),
         sqlite ? VT_UI1 : VT_I2, "255"},
        {"r4", "REAL", _variant_t::Of(VT_R4, 1.5f), sqlite ? VT_R8 : VT_R4, "1.5"},
        {"day", "DATE", Date(2024, 5, 6, 0, 0, 0), VT_DATE, Text(Date(2024, 5, 6, 0, 0, 0))},
        {"u4", "BIGINT", _variant_t::Of(VT_UI4, 4000000000u), VT_I8, "4000000000"},
        {"i8", "BIGINT", Int8(-9000000000000000000), VT_I8, "-9000000000000000000"},
        {"flag", "BOOLEAN", _variant_t::Of(VT_BOOL, true), VT_BOOL,
         Text(_variant_t::Of(VT_BOOL, true))},
        {"r8", "DOUBLE PRECISION", _variant_t::Of(VT_R8, 0.1), VT_R8, "0.1"},
        {"cy", "DECIMAL(12,2)", _variant_t::Of(VT_CY, 123456700), VT_DECIMAL, "12345.67"},
        {"dec", "DECIMAL(18,4)", Decimal("-98765.4321"), VT_DECIMAL, "-98765.4321"},
        {"stamp", "TIMESTAMP", Date(2024, 2, 29, 13, 45, 59), VT_DATE,
         Text(Date(2024, 2, 29, 13, 45, 59))},
        {"txt", "VARCHAR(100)", _variant_t::Text("收费机 交易 ok"), VT_BSTR, "收费机 交易 ok"},
        {"nul", "INTEGER", Null(), VT_NULL, "(null)"},
        {"empty", "VARCHAR(10)", _variant_t(), VT_NULL, "(null)"},
    };
    // One pass builds the column list, the placeholders and the selection in the same order as
    // params, so index i means the same column in all four.
    std::string create = "CREATE TABLE vals (", insert = "INSERT INTO vals VALUES (",
                select = "SELECT ";
    std::vector<_variant_t> params;
    for (size_t i = 0; i < cases.size(); ++i) {
        const char* comma = i ? ", " : "";
        create += comma + std::string(cases[i].column) + " " + cases[i].sqlType;
        insert += comma + std::string("?");
        select += comma + std::string(cases[i].column);
        params.push_back(cases[i].value);
    }
    auto connection = Open(ConnectionString());
    Execute(connection.get(), create + ")");
    LONG affected = -1;
    // All sixteen values go in one INSERT, which must report one affected row.
    Execute(connection.get(), insert + ")", params, &affected);
    EXPECT_EQ(affected, 1);

    auto rows = Query(connection.get(), select + " FROM vals");
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].column);
        EXPECT_EQ(rows[0][i].vt, cases[i].readType);
        EXPECT_EQ(Text(rows[0][i]), cases[i].readText);
    }
    // Parameters select as well as they store.
    auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
    // The WHERE binds an unsigned 32-bit value, a currency and a text; a row found shows each
    // compares equal to what was stored.
    std::vector<_variant_t> keys = {_variant_t::Of(VT_UI4, 4000000000u),
                                    _variant_t::Of(VT_CY, 123456700),
                                    _variant_t::Text("收费机 交易 ok")};
    ASSERT_EQ(
        recordset->Open(_bstr_t("SELECT i2 FROM vals WHERE u4 = ? AND cy = ? AND txt = ?").get(),
                        connection.get(), adCmdText, 3, keys.data()),
        S_OK)
        << LastDescription();
    VARIANT_BOOL eof = VARIANT_TRUE;
    recordset.Call(&IRecordset::get_EOF, &eof);
    EXPECT_EQ(eof, VARIANT_FALSE);

    // The table holds the exact amounts and the text, read without the components.
    auto raw = dbtest::Rows(ConnectionString(), "SELECT cy, dec, txt FROM vals");
    ASSERT_EQ(raw.size(), 1u);
    // The decimal parsed from the stored text has scale 2, so an exact 12345.67 gives the integer
    // 1234567 in Lo64.
    EXPECT_EQ(Decimal(raw[0][0].value_or("").c_str()).decVal.Lo64, 1234567u);
    EXPECT_EQ(Text(Decimal(raw[0][1].value_or("").c_str())), "-98765.4321");
    EXPECT_EQ(raw[0][2], "收费机 交易 ok");
}

TEST_P(OdbcComponents, TransactionsCommitRollBackAndCloseRollsBack) {
    auto connection = Open(ConnectionString());
    Execute(connection.get(), "CREATE TABLE t (n INTEGER)");
    LONG level = 0;
    // The first BeginTrans reports level 1; a second one while it is open must fail with a
    // description.
    ASSERT_EQ(connection->BeginTrans(&level), S_OK) << LastDescription();
    EXPECT_EQ(level, 1);
    EXPECT_TRUE(FAILED(connection->BeginTrans(nullptr)));
    EXPECT_FALSE(LastDescription().empty());
    Execute(connection.get(), "INSERT INTO t VALUES (?)", {_variant_t::Of(VT_I4, 1)});
    ASSERT_EQ(connection->CommitTrans(), S_OK) << LastDescription();
    // Committing with no transaction open fails.
    EXPECT_TRUE(FAILED(connection->CommitTrans()));

    ASSERT_EQ(connection->BeginTrans(nullptr), S_OK) << LastDescription();
    Execute(connection.get(), "INSERT INTO t VALUES (?)", {_variant_t::Of(VT_I4, 2)});
    ASSERT_EQ(connection->RollbackTrans(), S_OK) << LastDescription();

    // Autocommit is back: this row stays without a commit.
    Execute(connection.get(), "INSERT INTO t VALUES (?)", {_variant_t::Of(VT_I4, 3)});
    ASSERT_EQ(connection->BeginTrans(nullptr), S_OK) << LastDescription();
    Execute(connection.get(), "INSERT INTO t VALUES (?)", {_variant_t::Of(VT_I4, 4)});
    // Close with a transaction open must roll back row 4.
    ASSERT_EQ(connection->Close(), S_OK) << LastDescription();

    using R = std::vector<dbtest::Row>;
    // Only 1 and 3 remain.
    EXPECT_EQ(dbtest::Rows(ConnectionString(), "SELECT n FROM t ORDER BY n"), (R{{"1"}, {"3"}}));

    auto again = Open(ConnectionString());
    LONG affected = -1;
    // Two rows are updated, and a DELETE that matches nothing reports 0, not the -1 left in
    // affected.
    Execute(again.get(), "UPDATE t SET n = n + 10", {}, &affected);
    EXPECT_EQ(affected, 2);
    Execute(again.get(), "DELETE FROM t WHERE n < 0", {}, &affected);
    EXPECT_EQ(affected, 0);
}

TEST_P(OdbcComponents, FailingStatementsCarryTheDriverMessage) {
    // The password is put in the connection string so the test can check that no description
    // repeats it.
    const std::string password = "Pw-not-for-logs-7";
    auto connection = Open(ConnectionString(password));
    HRESULT hr = connection->Execute(_bstr_t("INSERT INTO no_such_table VALUES (1)").get(), 0,
                                     nullptr, nullptr);
    EXPECT_TRUE(FAILED(hr));
    std::string description = LastDescription();
    EXPECT_NE(description.find("no_such_table"), std::string::npos) << description;
    EXPECT_EQ(description.find(password), std::string::npos) << description;

    auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
    hr = recordset->Open(_bstr_t("SELECT * FROM missing_too").get(), connection.get(), adCmdText, 0,
                         nullptr);
    EXPECT_TRUE(FAILED(hr));
    description = LastDescription();
    EXPECT_NE(description.find("missing_too"), std::string::npos) << description;
    // Starts as open, so reading closed proves get_State wrote the value.
    LONG state = adStateOpen;
    recordset.Call(&IRecordset::get_State, &state);
    EXPECT_EQ(state, adStateClosed);
}

TEST_P(OdbcComponents, RefusesWrongLoginsAndUnknownDatabases) {
    const std::string password = "Wrong-pw-9";
    std::vector<std::string> refused;
    // SQLite refusals are a missing file and a file in a missing folder; PostgreSQL ones are a
    // real role with a wrong password and an unknown database.
    if (GetParam() == Kind::Sqlite) {
        std::string missing = (file_->File().parent_path() / "missing.db").string();
        refused.push_back(dbtest::SqlServerString(server_, "", password, missing));
        refused.push_back(dbtest::SqlServerString(server_, "", "", "/nonexistent/dir/card.db"));
    } else {
        std::string role = MakeRole("Right-pw-1");
        refused.push_back(dbtest::SqlServerString(server_, role, password, database_));
        refused.push_back(dbtest::SqlServerString(server_, user_, password, "no_such_db"));
    }
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        EXPECT_TRUE(FAILED(connection->Open(_bstr_t(text).get(), nullptr, nullptr)));
        std::string description = LastDescription();
        EXPECT_FALSE(description.empty());
        EXPECT_EQ(description.find(password), std::string::npos) << description;
        LONG state = adStateOpen;
        connection.Call(&IConnection::get_State, &state);
        EXPECT_EQ(state, adStateClosed);
    }
    // Failing to open must not create the missing SQLite file as a side effect.
    if (GetParam() == Kind::Sqlite) {
        EXPECT_FALSE(std::filesystem::exists(file_->File().parent_path() / "missing.db"));
    }
}

TEST_P(OdbcComponents, SemicolonInPasswordCannotStartAnotherKey) {
    // A marker table in each database shows which one a connection reached: marker_ours exists
    // only in the test database.
    dbtest::Exec(ConnectionString(), "CREATE TABLE marker_ours (n INTEGER)");
    dbtest::Exec(dbtest::SqlServerString(server_, user_, "", otherDatabase_),
                 "CREATE TABLE marker_other (n INTEGER)");
    // The password looks like the end of one key and the start of a Database key naming the other
    // database.
    const std::string password = "x;Database=" + otherDatabase_;
    std::string user = user_;
    // On PostgreSQL the password has to be real, so a role is made with it and allowed to read
    // marker_ours.
    if (GetParam() == Kind::Postgres) {
        user = MakeRole(password);
        dbtest::Exec(ConnectionString(), "GRANT SELECT ON marker_ours TO " + user);
    }
    const std::string withoutPassword = dbtest::SqlServerString(server_, user, "", database_);
    const std::string withPassword = dbtest::SqlServerString(server_, user, password, database_);
    // In the string, and as the password argument.
    for (bool argument : {false, true}) {
        SCOPED_TRACE(argument ? "argument" : "string");
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        HRESULT hr = connection->Open(_bstr_t(argument ? withoutPassword : withPassword).get(),
                                      argument ? _bstr_t(user).get() : nullptr,
                                      argument ? _bstr_t(password).get() : nullptr);
        ASSERT_EQ(hr, S_OK) << LastDescription();
        // Counting marker_ours gives a row only in the test database; in the other one the query
        // fails and no rows come back.
        EXPECT_EQ(Query(connection.get(), "SELECT COUNT(*) FROM marker_ours").size(), 1u);
    }
}

TEST_P(OdbcComponents, TablesAndFieldsByNameAndIndex) {
    auto connection = Open(ConnectionString());
    Execute(connection.get(), "CREATE TABLE Equipment (EQUINO INTEGER, NAME VARCHAR(20))");
    Execute(connection.get(), "INSERT INTO Equipment VALUES (?, ?)",
            {_variant_t::Of(VT_I4, 7), _variant_t::Text("七号")});
    Execute(connection.get(), "INSERT INTO Equipment VALUES (?, ?)",
            {_variant_t::Of(VT_I4, 8), Null()});
    // A plain name keeps the database's own case rules (PostgreSQL folds it to lower case).
    auto rows = Query(connection.get(), "Equipment", adCmdTable);
    ASSERT_EQ(rows.size(), 2u);

    auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
    ASSERT_EQ(recordset->Open(_bstr_t("SELECT EQUINO, NAME FROM Equipment ORDER BY EQUINO").get(),
                              connection.get(), adCmdUnknown, 0, nullptr),
              S_OK)
        << LastDescription();
    _variant_t value;
    // The lower-case name finds EQUINO whether the backend reports the column in upper or lower
    // case.
    recordset.Call(&IRecordset::GetValue, _variant_t::Text("equino"), value.Receive());
    EXPECT_EQ(Text(value), "7");
    // The index may be an I2 as well as an I4.
    recordset.Call(&IRecordset::GetValue, _variant_t::Of(VT_I2, 1), value.Receive());
    EXPECT_EQ(Text(value), "七号");
    // An unknown name and an index one past the last field both give DISP_E_BADINDEX; the name
    // appears in the description.
    EXPECT_EQ(recordset->GetValue(_variant_t::Text("nope"), value.Receive()), DISP_E_BADINDEX);
    EXPECT_NE(LastDescription().find("nope"), std::string::npos);
    EXPECT_EQ(recordset->GetValue(_variant_t::Of(VT_I4, 2), value.Receive()), DISP_E_BADINDEX);
    recordset.Call(&IRecordset::MoveNext);
    recordset.Call(&IRecordset::GetValue, _variant_t::Text("Name"), value.Receive());
    EXPECT_EQ(value.vt, VT_NULL);
    recordset.Call(&IRecordset::MoveNext);
    VARIANT_BOOL eof = VARIANT_FALSE;
    recordset.Call(&IRecordset::get_EOF, &eof);
    EXPECT_EQ(eof, VARIANT_TRUE);
    // Once past the last row, MoveNext and GetValue fail; after Close, even get_EOF fails.
    EXPECT_TRUE(FAILED(recordset->MoveNext()));
    EXPECT_TRUE(FAILED(recordset->GetValue(_variant_t::Of(VT_I4, 0), value.Receive())));
    recordset.Call(&IRecordset::Close);
    EXPECT_TRUE(FAILED(recordset->get_EOF(&eof)));

    // Names are quoted, never spliced: quotes in them are refused.
    EXPECT_EQ(recordset->Open(_bstr_t("Equipment\"; DROP TABLE Equipment; --").get(),
                              connection.get(), adCmdTable, 0, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(Query(connection.get(), "SELECT * FROM Equipment").size(), 2u);
}

// SQLite's driver runs one statement per call and SQLite has no stored procedures: these two
// run on PostgreSQL alone.
class OdbcComponentsOnPostgres : public OdbcComponents {};

TEST_P(OdbcComponentsOnPostgres, BatchesRunEveryStatementAndReportLaterErrors) {
    auto connection = Open(ConnectionString());
    Execute(connection.get(), "CREATE TABLE t (n INTEGER)");
    LONG affected = -1;
    // Two statements in one call; affected is their total, 1 + 1.
    Execute(connection.get(), "INSERT INTO t VALUES (1);\nINSERT INTO t VALUES (2)", {}, &affected);
    EXPECT_EQ(affected, 2);
    // The first statement inserts 3 and the second fails; the description must come from the
    // second one.
    EXPECT_TRUE(FAILED(connection->Execute(
        _bstr_t("INSERT INTO t VALUES (3); INSERT INTO no_such_table VALUES (4)").get(), 0, nullptr,
        nullptr)));
    EXPECT_NE(LastDescription().find("no_such_table"), std::string::npos);
    // Only values below 3 are read, so whether 3 stayed is not checked.
    auto rows = Query(connection.get(), "SELECT n FROM t WHERE n < 3 ORDER BY n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Text(rows[1][0]), "2");
}

TEST_P(OdbcComponentsOnPostgres, StoredProceduresTakeTheirParameters) {
    // The function is created on a connection released at the end of this statement, and called
    // from a fresh one.
    Execute(Open(ConnectionString()).get(),
            "CREATE FUNCTION twice(n INTEGER) RETURNS TABLE (doubled INTEGER) "
            "AS $$ SELECT n * 2 $$ LANGUAGE SQL");
    auto connection = Open(ConnectionString());
    auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
    // One argument, 21, bound by position; the procedure returns 21 * 2.
    _variant_t argument = _variant_t::Of(VT_I4, 21);
    ASSERT_EQ(
        recordset->Open(_bstr_t("twice").get(), connection.get(), adCmdStoredProc, 1, &argument),
        S_OK)
        << LastDescription();
    _variant_t value;
    recordset.Call(&IRecordset::GetValue, _variant_t::Of(VT_I4, 0), value.Receive());
    EXPECT_EQ(Text(value), "42");
}

// The same texts run again and again reuse prepared statements: each run binds its own
// parameters (a NULL where a number was, numbers of other types, texts long and short), and a
// failed run, a transaction or a change of the table by another connection leave the next runs
// as right as a first one.
TEST_P(OdbcComponents, RepeatedStatementsTakeNewParametersEachRun) {
    // 4500 characters, much longer than the other texts, so the same parameter sees long and short
    // texts in turn.
    const std::string longText(4500, 'x');
    auto connection = Open(ConnectionString());
    Execute(connection.get(), "CREATE TABLE reuse (k INTEGER PRIMARY KEY, n INTEGER, s TEXT)");
    const std::string insert = "INSERT INTO reuse (k, n, s) VALUES (?, ?, ?)";
    struct InsertCase {
        int k;
        _variant_t n, s;
        bool stored;
    };
    // Key 1 comes again and must fail; key 5 binds its number as the text "50" and must still
    // store 50.
    const std::vector<InsertCase> inserts = {
        {1, _variant_t::Of(VT_I4, 10), _variant_t::Text("a"), true},
        {2, Null(), _variant_t::Text(longText), true},
        {3, _variant_t::Of(VT_I2, 30), Null(), true},
        {4, Null(), _variant_t::Text("短 text"), true},
        {1, _variant_t::Of(VT_I4, 99), _variant_t::Text("duplicate key"), false},
        {5, _variant_t::Text("50"), _variant_t::Text("after the failure"), true},
    };
    for (const InsertCase& c : inserts) {
        SCOPED_TRACE(c.k);
        std::vector<_variant_t> params = {_variant_t::Of(VT_I4, c.k), c.n, c.s};
        LONG affected = -1;
        // Called directly, not through Execute, because the duplicate must be allowed to fail.
        HRESULT hr = connection->Execute(_bstr_t(insert).get(), 3, params.data(), &affected);
        if (c.stored) {
            EXPECT_EQ(hr, S_OK) << LastDescription();
            EXPECT_EQ(affected, 1);
        } else {
            EXPECT_TRUE(FAILED(hr));
            EXPECT_FALSE(LastDescription().empty());
        }
    }

    // Prepared outside a transaction, run inside ones; failures inside one leave it usable.
    ASSERT_EQ(connection->BeginTrans(nullptr), S_OK) << LastDescription();
    Execute(connection.get(), insert, {_variant_t::Of(VT_I4, 6), Null(), Null()});
    std::vector<_variant_t> again = {_variant_t::Of(VT_I4, 6), Null(), Null()};
    // Key 6 again, then a missing table: both fail inside the transaction, and the following
    // statements must still run in it.
    EXPECT_TRUE(FAILED(connection->Execute(_bstr_t(insert).get(), 3, again.data(), nullptr)));
    EXPECT_TRUE(FAILED(connection->Execute(_bstr_t("INSERT INTO missing (k) VALUES (?)").get(), 1,
                                           again.data(), nullptr)));
    // A parameter the server cannot type from the statement: its bound type types it.
    auto untyped =
        Query(connection.get(), "SELECT ? IS NULL", adCmdText, {_variant_t::Of(VT_I4, 1)});
    ASSERT_EQ(untyped.size(), 1u);
    _variant_t isNull;
    EXPECT_EQ(VariantChangeType(&isNull, &untyped[0][0], 0, VT_I4), S_OK);
    EXPECT_EQ(isNull.lVal, 0);
    Execute(connection.get(), insert, {_variant_t::Of(VT_I4, 7), Null(), _variant_t::Text("b")});
    ASSERT_EQ(connection->CommitTrans(), S_OK) << LastDescription();
    const std::string update = "UPDATE reuse SET n = ? WHERE k = ?";
    ASSERT_EQ(connection->BeginTrans(nullptr), S_OK) << LastDescription();
    Execute(connection.get(), insert, {_variant_t::Of(VT_I4, 8), Null(), Null()});
    Execute(connection.get(), update, {_variant_t::Of(VT_I4, -1), _variant_t::Of(VT_I4, 1)});
    // The rollback undoes key 8 and the update of key 1, so key 1 keeps n = 10.
    ASSERT_EQ(connection->RollbackTrans(), S_OK) << LastDescription();
    // Prepared inside the rolled-back transaction, run again outside.
    Execute(connection.get(), update, {Null(), _variant_t::Of(VT_I4, 7)});

    using R = std::vector<dbtest::Row>;
    // Key 2 is left out because its text is the long one; key 8 is absent and key 1 still has 10.
    EXPECT_EQ(dbtest::Rows(ConnectionString(), "SELECT k, n, s FROM reuse WHERE k <> 2 ORDER BY k"),
              (R{{"1", "10", "a"},
                 {"3", "30", std::nullopt},
                 {"4", std::nullopt, "短 text"},
                 {"5", "50", "after the failure"},
                 {"6", std::nullopt, std::nullopt},
                 {"7", std::nullopt, "b"}}));

    // One selection run with numbers of other types: each compares as its own type would.
    const std::vector<std::pair<_variant_t, size_t>> numbers = {
        {_variant_t::Of(VT_I4, 10), 1}, {Decimal("10.5"), 0},
        {Decimal("10.0"), 1},           {Int8(10), 1},
        {_variant_t::Text("10"), 1},    {Null(), 0},
        {_variant_t::Of(VT_I4, 10), 1},
    };
    for (const auto& [number, found] : numbers) {
        SCOPED_TRACE(Text(number));
        EXPECT_EQ(
            Query(connection.get(), "SELECT k FROM reuse WHERE n = ?", adCmdText, {number}).size(),
            found);
    }
    // And with texts of changing lengths.
    const std::vector<std::pair<_variant_t, std::string>> texts = {
        {_variant_t::Text("a"), "1"},
        {_variant_t::Text(longText), "2"},
        {_variant_t::Text("短 text"), "4"},
        {_variant_t::Text("none"), ""},
    };
    for (const auto& [text, key] : texts) {
        auto rows = Query(connection.get(), "SELECT k FROM reuse WHERE s = ?", adCmdText, {text});
        SCOPED_TRACE(key);
        ASSERT_EQ(rows.size(), key.empty() ? 0u : 1u);
        if (!key.empty()) {
            EXPECT_EQ(Text(rows[0][0]), key);
        }
    }
    if (GetParam() == Kind::Postgres) {
        // The server holds one statement for the selection, run again for the same types.
        for (int run = 0; run < 2; ++run)
            Query(connection.get(), "SELECT k FROM reuse WHERE n = ?", adCmdText,
                  {_variant_t::Of(VT_I4, 10)});
        // pg_prepared_statements shows the server's statements for this connection; one row for
        // this text, which the server holds with $1 for the placeholder.
        auto plans = Query(connection.get(),
                           "SELECT generic_plans + custom_plans FROM pg_prepared_statements "
                           "WHERE statement LIKE '%FROM reuse WHERE n = $1'");
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_EQ(Text(plans[0][0]), "3");
    }

    // Another connection adds a column: the selections keep working, and one of every column
    // comes to show it.
    const std::string every = "SELECT * FROM reuse WHERE k = 1";
    // Three columns before the change; the first run after it must still return the row, and a
    // later run shows all four.
    EXPECT_EQ(Query(connection.get(), every).at(0).size(), 3u);
    // Altered through a separate connection, so the prepared statements here do not see the
    // change.
    dbtest::Exec(ConnectionString(), "ALTER TABLE reuse ADD COLUMN extra INTEGER");
    EXPECT_EQ(Query(connection.get(), every).size(), 1u);
    EXPECT_EQ(Query(connection.get(), every).at(0).size(), 4u);
    auto rows = Query(connection.get(), "SELECT k FROM reuse WHERE s = ?", adCmdText,
                      {_variant_t::Text("a")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(Text(rows[0][0]), "1");
}

// Names each instance Sqlite or Postgres.
const auto kKindName = [](const ::testing::TestParamInfo<Kind>& info) {
    return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
};
INSTANTIATE_TEST_SUITE_P(Backends, OdbcComponents, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         kKindName);
// The batch and stored-procedure fixture is instantiated only for PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, OdbcComponentsOnPostgres, ::testing::Values(Kind::Postgres),
                         kKindName);

// The SQLite driver waits on a locked file; the statement bound ends that wait.
TEST(SqliteBusyBound, LockedFileFailsWithinTheStatementBound) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Sqlite);
        dbtest::SqliteCardDb db;
        dbtest::Exec(db.ConnectionString(), "CREATE TABLE t (n INTEGER)");

        // holder opens a transaction and writes a row, so the file stays locked while waiter tries
        // to write.
        auto holder = ComPtr<IConnection>::Create(CLSID_Connection);
        holder.Call(&IConnection::Open, _bstr_t(db.ConnectionString()).get(), nullptr, nullptr);
        holder.Call(&IConnection::BeginTrans, nullptr);
        holder.Call(&IConnection::Execute, _bstr_t("INSERT INTO t VALUES (1)").get(), 0u, nullptr,
                    nullptr);

        auto waiter = ComPtr<IConnection>::Create(CLSID_Connection);
        // A 2-second bound set before Open; the insert must fail with "locked" well inside 30
        // seconds.
        waiter.Call(&IConnection::put_CommandTimeout, 2);
        waiter.Call(&IConnection::Open, _bstr_t(db.ConnectionString()).get(), nullptr, nullptr);
        auto start = std::chrono::steady_clock::now();
        HRESULT hr =
            waiter->Execute(_bstr_t("INSERT INTO t VALUES (2)").get(), 0, nullptr, nullptr);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(LastDescription().find("locked"), std::string::npos);
        // Far below the driver's own 100 s.
        EXPECT_LT(waited, std::chrono::seconds(30));

        // Once holder rolls back, the lock is gone and waiter can insert.
        holder.Call(&IConnection::RollbackTrans);
        waiter.Call(&IConnection::Execute, _bstr_t("INSERT INTO t VALUES (3)").get(), 0u, nullptr,
                    nullptr);
    }
    CoUninitialize();
}

// A fresh connection reports timeouts of 15 and 30 seconds and refuses a zero for either; Execute
// before Open fails, and so does Open with an empty string.
TEST(ConnectionObject, RefusesUnboundedWaitsAndASecondOpen) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Sqlite);
        dbtest::SqliteCardDb db;
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        LONG seconds = 0;
        connection.Call(&IConnection::get_ConnectionTimeout, &seconds);
        EXPECT_EQ(seconds, 15);
        connection.Call(&IConnection::get_CommandTimeout, &seconds);
        EXPECT_EQ(seconds, 30);
        EXPECT_EQ(connection->put_ConnectionTimeout(0), E_INVALIDARG);
        EXPECT_EQ(connection->put_CommandTimeout(0), E_INVALIDARG);
        EXPECT_FALSE(LastDescription().empty());
        EXPECT_TRUE(FAILED(connection->Execute(_bstr_t("SELECT 1").get(), 0, nullptr, nullptr)));
        EXPECT_TRUE(FAILED(connection->Open(_bstr_t("").get(), nullptr, nullptr)));

        connection.Call(&IConnection::Open, _bstr_t(db.ConnectionString()).get(), nullptr, nullptr);
        // A second Open on an open connection fails and leaves it open; Close succeeds again on a
        // closed one.
        EXPECT_TRUE(
            FAILED(connection->Open(_bstr_t(db.ConnectionString()).get(), nullptr, nullptr)));
        LONG state = adStateClosed;
        connection.Call(&IConnection::get_State, &state);
        EXPECT_EQ(state, adStateOpen);
        connection.Call(&IConnection::Close);
        EXPECT_EQ(connection->Close(), S_OK);
        connection.Call(&IConnection::get_State, &state);
        EXPECT_EQ(state, adStateClosed);
    }
    CoUninitialize();
}

}  // namespace
