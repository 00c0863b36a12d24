// The database actions of vktm: their lines, exit status, and the database password, which
// comes from a file or the environment and never appears anywhere.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli_fixture.h"
#include "dbtest/db_fixture.h"
#include "sim/trade_record.h"

namespace clitest {
namespace {

const std::string kSchemaDir = VKTM_SCHEMA_DIR;

class DatabaseActions : public CliTest {
  protected:
    // vktm on the simulated line with the database options and the scratch error log.
    VktmRun RunDb(const std::string& database, std::vector<std::string> args,
                  std::map<std::string, std::string> env = {}) {
        std::vector<std::string> all{"--ip",       converter_->Ip(),
                                     "--tcp-port", std::to_string(converter_->TcpPort()),
                                     "--db-name",  database};
        all.insert(all.end(), args.begin(), args.end());
        env["VKTM_ERROR_LOG"] = (scratch_.Path() / "ErrorLog.txt").string();
        return RunVktm(all, env);
    }
    std::string ErrorLogText() {
        std::ifstream in(scratch_.Path() / "ErrorLog.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

class OnSqlite : public DatabaseActions {
  protected:
    void SetUp() override {
        DatabaseActions::SetUp();
        dbtest::Exec(
            db_.ConnectionString(),
            "INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (501, 1, 1000, 1)");
        dbtest::Exec(
            db_.ConnectionString(),
            "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (1, 100044, 0, 0)");
    }
    std::string Count() const {
        return *dbtest::Rows(db_.ConnectionString(), "SELECT COUNT(*) FROM TradeList")[0][0];
    }

    dbtest::PrivateOdbc odbc_{dbtest::OdbcDriver::Sqlite};
    dbtest::SqliteCardDb db_{kSchemaDir + "/sqlite.sql"};
};

TEST_F(OnSqlite, RecollectIntoTheDatabaseAndAgainBooksOnce) {
    line_->With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 1)); });
    const auto first =
        RunDb(db_.Database(), {"--addr", "1", "recollect-db", "2024-01-15", "2024-01-15"});
    EXPECT_EQ(first.out, Lines({kStateLine, "成功入库", "采集完毕！",
                                "重采入库结束：成功入库 1 条，已在库中 0 条，未入库 0 条。"}))
        << first.err;
    EXPECT_EQ(first.status, 0);
    const auto again =
        RunDb(db_.Database(), {"--addr", "1", "recollect-db", "2024-01-15", "2024-01-15"});
    EXPECT_NE(again.out.find("入库失败：该交易记录已入库。"), std::string::npos) << again.out;
    EXPECT_TRUE(again.out.ends_with("重采入库结束：成功入库 0 条，已在库中 1 条，未入库 0 条。\n"))
        << again.out;
    EXPECT_EQ(again.status, 0);  // booked before: nothing is lost
    EXPECT_EQ(Count(), "1");
}

TEST_F(OnSqlite, ErrorTradeFileListAndImport) {
    const std::string line = ErrorTradeLine(BookableTrade(100044, 3));
    const std::string file = WriteFile("errors.txt", Bytes(line.begin(), line.end()));
    const auto list = RunDb(db_.Database(), {"errors-list", file});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out.substr(0, 6), "卡号");
    EXPECT_NE(list.out.find("100044\t1\t\t0x01\t\t15.23"), std::string::npos) << list.out;
    const auto import = RunDb(db_.Database(), {"errors-import", file});
    EXPECT_EQ(
        import.out,
        Lines(
            {line + "成功入库",
             "导入结束：成功入库 1 条，已在库中 0 条，未入库 0 条，跳过 0 行（不含交易记录）。"}));
    EXPECT_EQ(import.status, 0);
    EXPECT_EQ(Count(), "1");

    const auto missing = RunDb(db_.Database(), {"errors-list", file + ".none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

// errors-import succeeds only when every record of the file is in the database, booked now or
// before: it used to exit 0 when lines failed, even when none was booked.
TEST_F(OnSqlite, ErrorTradeImportExitsZeroOnlyWhenEveryRecordIsBooked) {
    const auto trade = [](uint16_t serial, uint8_t terminal = 1) {
        auto f = BookableTrade(100044, serial);
        f.terminal = terminal;  // 9: no equipment row
        return ErrorTradeLine(f);
    };
    std::string damaged = trade(40);
    damaged.replace(6, 2, "02");  // the type byte: the checksum no longer fits
    const struct {
        const char* name;
        std::vector<std::string> lines;
        int status;
        const char* counts;
    } cases[] = {
        {"all booked",
         {trade(11), "not a record", trade(12)},
         0,
         "成功入库 2 条，已在库中 0 条，未入库 0 条，跳过 1 行"},
        {"booked before",
         {trade(11), trade(13)},
         0,
         "成功入库 1 条，已在库中 1 条，未入库 0 条，跳过 0 行"},
        {"one failed",
         {trade(21), trade(22, 9)},
         1,
         "成功入库 1 条，已在库中 0 条，未入库 1 条，跳过 0 行"},
        {"none booked",
         {trade(31, 9), trade(32, 9)},
         1,
         "成功入库 0 条，已在库中 0 条，未入库 2 条，跳过 0 行"},
        {"damaged", {damaged}, 1, "成功入库 0 条，已在库中 0 条，未入库 1 条，跳过 0 行"},
        {"no record", {"not a record"}, 1, "成功入库 0 条，已在库中 0 条，未入库 0 条，跳过 1 行"},
        // A trigger drops serial 51 without an error: not booked, and not taken for booked.
        {"dropped by the database",
         {trade(51), trade(52)},
         1,
         "成功入库 1 条，已在库中 0 条，未入库 1 条，跳过 0 行"},
    };
    dbtest::Exec(db_.ConnectionString(),
                 "CREATE TRIGGER DropSerial BEFORE INSERT ON TradeList WHEN NEW.STREAMNUM = 51 "
                 "BEGIN SELECT RAISE(IGNORE); END");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const auto& l : c.lines)
            text += l + "\n";
        const auto run =
            RunDb(db_.Database(),
                  {"errors-import", WriteFile("errors.txt", Bytes(text.begin(), text.end()))});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_TRUE(("\n" + run.out)
                        .ends_with(std::string("\n导入结束：") + c.counts + "（不含交易记录）。\n"))
            << run.out;
    }
    EXPECT_EQ(Count(), "5");
}

// A FIFO used to hold vktm in its open for ever, and a file over the limit had its first
// records booked before the read failed; both are refused before anything is booked.
TEST_F(OnSqlite, AnErrorTradeFileThatIsNoRegularFileOrTooLargeBooksNothing) {
    const std::string fifo = (scratch_.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string line = ErrorTradeLine(BookableTrade(100044, 3)) + "\n";
    const std::string large = WriteFile("large.txt", Bytes(line.begin(), line.end()));
    std::filesystem::resize_file(large, (64u << 20) + 1);  // sparse
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {fifo, "不是普通文件，而是命名管道。"},
        {scratch_.Path().string(), "不是普通文件，而是目录。"},
        {large, "文件超过 64 MB，不是错误交易记录文件。"},
    };
    for (const auto& c : cases) {
        for (const char* action : {"errors-list", "errors-import"}) {
            SCOPED_TRACE(std::string(action) + " " + c.path);
            const auto run = RunVktm({"--db-name", db_.Database(), action, c.path}, {}, {}, 20);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, Lines({std::string("读取错误交易记录文件失败：") + c.reason}))
                << run.err;
        }
    }
    EXPECT_EQ(Count(), "0");
}

TEST_F(OnSqlite, OperationLogImportPrintsTheMessageBoxes) {
    const std::string oplog = std::string(VKTM_FIXTURES_DIR) + "/oplog/";
    dbtest::Exec(
        db_.ConnectionString(),
        "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (2, 123456, 0, 0)");
    const auto run = RunDb(db_.Database(), {"log-import", oplog + "oplog-basic.mdb"});
    // The system's own lines stay as they are; the counts come after them, and an entry left
    // out fails the run.
    EXPECT_EQ(run.out, Lines({"未找到此用户", "未找到此用户", "成功",
                              "导入结束：成功入库 1 条，已在库中 0 条，未入库 2 条。"}));
    EXPECT_EQ(run.status, 1);
    const auto refused = RunDb(db_.Database(), {"log-import", oplog + "oplog-other-password.mdb"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out, "");
}

// Table_Log's usage map aimed at an empty row makes libmdb crash: the reader process dies, vktm
// prints one line, books nothing and exits 1.
TEST_F(OnSqlite, ADamagedOperationLogIsOneLineAndBooksNothing) {
    std::ifstream in(std::string(VKTM_FIXTURES_DIR) + "/oplog/oplog-basic.mdb", std::ios::binary);
    Bytes log(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(log.size(), 24u * 4096 + 0x37);
    log[24 * 4096 + 0x37] = 0x05;  // the table definition's usage-map row
    dbtest::Exec(
        db_.ConnectionString(),
        "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (2, 123456, 0, 0)");
    const auto run = RunDb(db_.Database(), {"log-import", WriteFile("damaged.mdb", log)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.rfind("操作日志文件已损坏，无法读取（读取进程异常", 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(Count(), "0");
}

TEST_F(OnSqlite, ADatabaseThatCannotOpenIsAFailure) {
    const auto run =
        RunDb("/nonexistent/cards.db", {"--addr", "1", "recollect-db", "2024-01-15", "2024-01-15"});
    EXPECT_EQ(run.status, 1);
    // The driver said only "[SQLite]connect failed".
    EXPECT_TRUE(run.out.starts_with(kStateLine +
                                    "\n无法连接数据库服务器 (local)（数据库 "
                                    "/nonexistent/cards.db）：数据库不存在。\n[SQLite]"))
        << run.out;
    EXPECT_NE(ErrorLogText().find("CADODatabase::dump_com_error"), std::string::npos);
}

// Records and entries left out of the database fail the run: re-collection used to say
// "采集完毕！" and log-import "成功" with exit 0 when nothing was booked.
TEST_F(OnSqlite, ARunThatLeavesARecordOutFailsAndCountsIt) {
    line_->With(1, [](Terminal& t) {
        t.AddTrade(BookableTrade(100044, 6));
        t.AddTrade(BookableTrade(100044, 7));
    });
    const std::vector<std::string> range{"--addr", "1", "recollect-db", "2024-01-15", "2024-01-15"};
    // Port 2 has no equipment row.
    auto args = range;
    args.insert(args.begin(), {"--equipment-port", "2"});
    const auto run = RunDb(db_.Database(), args);
    const std::string missing = "在指定的管理机、指定的串口号上未找到对应的设备编号。";
    EXPECT_EQ(run.out, Lines({kStateLine, missing, missing, "采集完毕！",
                              "重采入库结束：成功入库 0 条，已在库中 0 条，未入库 2 条。"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(Count(), "0");
    const auto booked = RunDb(db_.Database(), range);
    EXPECT_TRUE(booked.out.ends_with("成功入库 2 条，已在库中 0 条，未入库 0 条。\n"))
        << booked.out;
    EXPECT_EQ(booked.status, 0);
}

// A file another program keeps locked is said in Chinese after a bounded wait, and the record
// it kept out fails the run.
TEST_F(OnSqlite, ALockedDatabaseFileIsSaidAndFailsTheRun) {
    line_->With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 8)); });
    dbtest::HeldTransaction holder(db_.ConnectionString(),
                                   {"INSERT INTO TradeList_Temp (ACCOUNTNO) VALUES (9)"});
    const auto run =
        RunDb(db_.Database(), {"--addr", "1", "recollect-db", "2024-01-15", "2024-01-15"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(
        run.out.find("入库失败：数据库文件被其他程序锁定，几秒内未释放：请关闭正在使用它的程序后"
                     "再试。\n"),
        std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("未入库 1 条。\n")) << run.out;
}

// db-init makes the database the demo flows run on, from the schema files beside the program;
// a file that holds anything is never overwritten.
TEST_F(DatabaseActions, DbInitMakesADatabaseThatRecollectionBooksInto) {
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Sqlite);
    const std::string cards = (scratch_.Path() / "cards.db").string();
    const std::string empty = WriteFile("empty.db", {});
    const std::string used = WriteFile("used.db", Bytes{'x'});
    const struct {
        std::string file;
        int status;
        std::string first;
    } cases[] = {
        {cards, 0, "已建立数据库 " + cards + "：表结构和演示数据"},
        {cards, 1, cards + " 已存在且不是空文件，不覆盖"},
        {used, 1, used + " 已存在且不是空文件，不覆盖"},
        {empty, 0, "已建立数据库 " + empty + "：表结构和演示数据"},
        {(scratch_.Path() / "no" / "cards.db").string(), 1, "无法建立数据库文件 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = RunVktm({"db-init", c.file});
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_TRUE(run.out.starts_with(c.first)) << run.out;
    }
    std::ifstream in(used, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "x");

    line_->With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 5)); });
    const auto run = RunDb(cards, {"--addr", "1", "recollect-db", "2024-01-15", "2024-01-15"});
    EXPECT_EQ(run.out, Lines({kStateLine, "成功入库", "采集完毕！",
                              "重采入库结束：成功入库 1 条，已在库中 0 条，未入库 0 条。"}))
        << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(*dbtest::Rows(dbtest::SqlServerString("(local)", "", "", cards),
                            "SELECT EQUIPMENTNO FROM TradeList")[0][0],
              "501");
}

TEST_F(DatabaseActions, APasswordOnTheCommandLineIsRefusedUnread) {
    const auto run = RunVktm({"--db-password", "secret", "errors-list", "x"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.find("secret"), std::string::npos);
    EXPECT_NE(run.err.find("--db-password-file"), std::string::npos);
    EXPECT_EQ(RunVktm({"--db-password-file", "/nonexistent", "errors-list", "x"}).status, 2);
}

// An unreachable server used to show only the driver's English: the first line names the
// server, the database and the reason.
TEST_F(DatabaseActions, AServerThatCannotBeReachedIsNamedWithTheReason) {
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    auto& cluster = dbtest::PostgresCluster::Shared();
    const std::string name = dbtest::PostgresCluster::UniqueName("reach");
    cluster.CreateDatabase(name, kSchemaDir + "/postgresql.sql");
    dbtest::Exec(cluster.ConnectionString(name), "CREATE ROLE " + name + " LOGIN PASSWORD 'right'");
    // A socket file nothing listens on: connecting to it is refused.
    const std::string stale = (scratch_.Path() / "stale").string();
    std::filesystem::create_directory(stale);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketFile = stale + "/.s.PGSQL.5432";
    ASSERT_LT(socketFile.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketFile.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    const std::string line = ErrorTradeLine(BookableTrade(100044, 3));
    const std::string file = WriteFile("errors.txt", Bytes(line.begin(), line.end()));
    const std::string socket = cluster.SocketFolder();
    const struct {
        std::string server, user, database, password, first, driver;
    } cases[] = {
        {stale, "postgres", name, "",
         "无法连接数据库服务器 " + stale + "（数据库 " + name + "）：拒绝连接",
         "Connection refused"},
        {socket, name, name, "wrong",
         "无法连接数据库服务器 " + socket + "（数据库 " + name + "）：登录失败",
         "password authentication failed"},
        {socket, "postgres", name + "_none", "",
         "无法连接数据库服务器 " + socket + "（数据库 " + name + "_none）：数据库不存在",
         "does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const auto run =
            RunDb(c.database, {"--db-server", c.server, "--db-user", c.user, "errors-import", file},
                  {{"VKTM_DB_PASSWORD", c.password}});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.out.starts_with(c.first)) << run.out;
        const size_t second = run.out.find('\n');
        EXPECT_NE(run.out.find(c.driver, second), std::string::npos) << run.out;
    }
    cluster.DropDatabase(name);
}

// A role with a password on the shared PostgreSQL cluster: the password, with characters that
// would end a connection-string value, reaches the server from a file or the environment.
TEST_F(DatabaseActions, ThePasswordComesFromAFileOrTheEnvironmentAndIsNeverShown) {
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    auto& cluster = dbtest::PostgresCluster::Shared();
    const std::string name = dbtest::PostgresCluster::UniqueName("cli");
    cluster.CreateDatabase(name, kSchemaDir + "/postgresql.sql");
    const std::string password = "p;w{d}=x";
    dbtest::Exec(cluster.ConnectionString(name),
                 "CREATE ROLE " + name + " LOGIN PASSWORD 'p;w{d}=x'");
    dbtest::Exec(cluster.ConnectionString(name),
                 "GRANT ALL ON ALL TABLES IN SCHEMA public TO " + name);
    const std::string line = ErrorTradeLine(BookableTrade(100044, 3));
    const std::string file = WriteFile("errors.txt", Bytes(line.begin(), line.end()));
    const std::string passwordFile = WriteFile("password", Bytes(password.begin(), password.end()));
    const std::vector<std::string> base{"--db-server", cluster.SocketFolder(), "--db-user",
                                        name,          "errors-import",        file};

    auto args = base;
    args.insert(args.begin(), {"--db-password-file", passwordFile});
    const auto fromFile = RunDb(name, args);
    EXPECT_EQ(
        fromFile.out,
        Lines({line + "未找到对应的设备号。",
               "导入结束：成功入库 0 条，已在库中 0 条，未入库 1 条，跳过 0 行（不含交易记录）。"}))
        << fromFile.err;
    EXPECT_EQ(fromFile.status, 1);  // nothing was booked

    const auto fromEnv = RunDb(name, base, {{"VKTM_DB_PASSWORD", password}});
    EXPECT_EQ(fromEnv.out, fromFile.out) << fromEnv.err;

    const auto wrong = RunDb(name, base, {{"VKTM_DB_PASSWORD", "p;w{d}=y"}});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.out.find("未找到对应的设备号。"), std::string::npos) << wrong.out;
    for (const std::string& text : {wrong.out, wrong.err, ErrorLogText()}) {
        EXPECT_EQ(text.find("p;w{d}"), std::string::npos) << text;
    }
    cluster.DropDatabase(name);
}

}  // namespace
}  // namespace clitest
