// Several vktm processes booking the same file into one database at the same time: every
// trade and every operation-log entry is booked exactly once, whoever gets there first. On
// PostgreSQL the processes are lined up behind a table lock and let go together, so that each
// one's duplicate check runs before any of them has committed.
#include <chrono>
#include <future>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "dbtest/db_fixture.h"

namespace clitest {
namespace {

enum class Kind { Sqlite, Postgres };

void PrintTo(Kind kind, std::ostream* os) {
    *os << (kind == Kind::Sqlite ? "SQLite" : "PostgreSQL");
}

constexpr int kProcesses = 4;
const std::string kSchemaDir = VKTM_SCHEMA_DIR;

class ConcurrentBooking : public CliTest, public ::testing::WithParamInterface<Kind> {
  protected:
    ConcurrentBooking()
        : odbc_(GetParam() == Kind::Sqlite ? dbtest::OdbcDriver::Sqlite
                                           : dbtest::OdbcDriver::Postgres) {
        if (GetParam() == Kind::Sqlite) {
            sqlite_ = std::make_unique<dbtest::SqliteCardDb>(kSchemaDir + "/sqlite.sql");
            server_ = "(local)";
            database_ = sqlite_->Database();
            connection_ = sqlite_->ConnectionString();
        } else {
            auto& cluster = dbtest::PostgresCluster::Shared();
            database_ = dbtest::PostgresCluster::UniqueName("race");
            cluster.CreateDatabase(database_, kSchemaDir + "/postgresql.sql");
            server_ = cluster.SocketFolder();
            connection_ = cluster.ConnectionString(database_);
        }
        Exec("INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (501, 1, 1000, 1)");
    }
    ~ConcurrentBooking() override {
        if (GetParam() == Kind::Postgres)
            dbtest::PostgresCluster::Shared().DropDatabase(database_);
    }

    void Exec(const std::string& sql) const { dbtest::Exec(connection_, sql); }
    std::string Value(const std::string& sql) const {
        return dbtest::Rows(connection_, sql).at(0).at(0).value_or("NULL");
    }

    // Runs `args` in kProcesses vktm processes at once.
    std::vector<VktmRun> RunAtOnce(const std::vector<std::string>& args) {
        std::vector<std::string> all{"--db-server", server_,     "--db-user",
                                     "postgres",    "--db-name", database_};
        all.insert(all.end(), args.begin(), args.end());
        const std::map<std::string, std::string> env{
            {"VKTM_ERROR_LOG", (scratch_.Path() / "ErrorLog.txt").string()}};
        std::unique_ptr<dbtest::HeldTransaction> gate;
        if (GetParam() == Kind::Postgres)
            gate = std::make_unique<dbtest::HeldTransaction>(
                connection_, std::vector<std::string>{"LOCK TABLE TradeList IN EXCLUSIVE MODE"});
        std::vector<std::future<VktmRun>> runs;
        for (int i = 0; i < kProcesses; ++i)
            runs.push_back(std::async(std::launch::async, [&] { return RunVktm(all, env); }));
        if (gate) {
            WaitForWaiters(kProcesses);
            gate->Commit();
        }
        std::vector<VktmRun> done;
        for (auto& run : runs)
            done.push_back(run.get());
        return done;
    }

  private:
    // Until `count` sessions wait for a lock on the test's database (bounded).
    void WaitForWaiters(int count) {
        const std::string waiting =
            "SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT "
            "l.granted AND a.datname = '" +
            database_ + "'";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::stoi(Value(waiting)) < count) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the vktm processes never reached the lock";
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    dbtest::PrivateOdbc odbc_;
    std::unique_ptr<dbtest::SqliteCardDb> sqlite_;
    std::string server_, database_, connection_;
};

// How many lines of the runs' output end with `tail`.
int Ending(const std::vector<VktmRun>& runs, const std::string& tail) {
    int count = 0;
    for (const VktmRun& run : runs) {
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);)
            count += line.size() >= tail.size() &&
                     line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    }
    return count;
}

TEST_P(ConcurrentBooking, ErrorTradeImportsBookEveryLineOnce) {
    constexpr int kLines = 60;
    std::string text;
    for (int i = 0; i < 4; ++i)
        Exec("INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (" +
             std::to_string(i + 1) + ", " + std::to_string(100044 + i) + ", 0, 0)");
    for (int i = 0; i < kLines; ++i)
        text += ErrorTradeLine(BookableTrade(100044 + i % 4, static_cast<uint16_t>(i + 1))) + "\n";
    const std::string file = WriteFile("errors.txt", Bytes(text.begin(), text.end()));

    const auto runs = RunAtOnce({"errors-import", file});
    for (const VktmRun& run : runs) {
        // Every run succeeds: each line is in the database, booked by this run or another.
        const int booked = Ending({run}, "成功入库");
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_TRUE(run.out.ends_with("导入结束：成功入库 " + std::to_string(booked) +
                                      " 条，已在库中 " + std::to_string(kLines - booked) +
                                      " 条，未入库 0 条，跳过 0 行（不含交易记录）。\n"))
            << run.out;
    }
    EXPECT_EQ(Ending(runs, "成功入库"), kLines);
    EXPECT_EQ(Ending(runs, "入库失败：该交易记录已入库。"), (kProcesses - 1) * kLines);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM TradeList"), std::to_string(kLines));
}

TEST_P(ConcurrentBooking, OperationLogImportsBookEveryEntryOnce) {
    for (const char* row : {"(1, 123456, 0, 100.00)", "(3, 123458, 0, 5.00)"})
        Exec(std::string("INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES ") + row);
    const auto runs =
        RunAtOnce({"log-import", std::string(VKTM_FIXTURES_DIR) + "/oplog/oplog-basic.mdb"});
    for (const VktmRun& run : runs) {
        // The entry of a card without an account is left out by every run: each fails.
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("成功"), std::string::npos);
        const int stored = Ending({run}, "已经入库，不再重复入库。");
        EXPECT_TRUE(run.out.ends_with("导入结束：成功入库 " + std::to_string(2 - stored) +
                                      " 条，已在库中 " + std::to_string(stored) +
                                      " 条，未入库 1 条。\n"))
            << run.out;
    }
    // Two entries of the log have accounts: each is booked by one process, refused by the rest.
    EXPECT_EQ(Ending(runs, "已经入库，不再重复入库。"), (kProcesses - 1) * 2);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM TradeList"), "2");
    // Raised by str3 once.
    EXPECT_DOUBLE_EQ(std::stod(Value("SELECT LEFTSUM FROM AccountInfo WHERE NUM = 1")), 120.50);
    EXPECT_DOUBLE_EQ(std::stod(Value("SELECT LEFTSUM FROM AccountInfo WHERE NUM = 3")), 5.10);
}

INSTANTIATE_TEST_SUITE_P(Db, ConcurrentBooking, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         [](const auto& info) {
                             return info.param == Kind::Sqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace clitest
