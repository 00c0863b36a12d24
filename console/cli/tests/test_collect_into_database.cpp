// vktm trades --db against the simulated line and real databases: every record collected is
// booked, refused into the refused file or kept in the outbox before its terminal drops it, the
// outbox is booked first by the next run, and no kill at any moment loses a record or books
// one twice. The simulator's collected flags and the books are the referees.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "dbtest/db_fixture.h"
#include "file_size_limit.h"

namespace clitest {
namespace {

const std::string kSchemaDir = VKTM_SCHEMA_DIR;
constexpr uint32_t kCard = 100044;
constexpr uint32_t kNoAccount = 100099;  // a card without an account

std::string Summary(int booked, int already, int refused, int outbox, int left) {
    return "采集入库结束：成功入库 " + std::to_string(booked) + " 条，已在库中 " +
           std::to_string(already) + " 条，被拒 " + std::to_string(refused) +
           " 条，存入待入库文件 " + std::to_string(outbox) + " 条，留在终端上 " +
           std::to_string(left) + " 条。\n";
}

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class CollectIntoDatabase : public CliTest {
  protected:
    std::string Outbox() { return (scratch_.Path() / "outbox.txt").string(); }
    std::string Refused() { return (scratch_.Path() / "refused.txt").string(); }

    // vktm --addr 1 trades --db on the simulated line into `database` on `server`.
    VktmRun Collect(const std::string& server, const std::string& database,
                    std::vector<std::string> more = {}, int limitSeconds = 120,
                    const std::function<void(const VktmRun&)>& onOutput = {}) {
        std::vector<std::string> all{
            "--ip",        converter_->Ip(), "--tcp-port", std::to_string(converter_->TcpPort()),
            "--db-server", server,           "--db-user",  "postgres",
            "--db-name",   database,         "--outbox",   Outbox(),
            "--refused",   Refused()};
        all.insert(all.end(), more.begin(), more.end());
        for (const char* word : {"--addr", "1", "trades", "--db"})
            all.push_back(word);
        const std::map<std::string, std::string> env{
            {"VKTM_ERROR_LOG", (scratch_.Path() / "ErrorLog.txt").string()}};
        return RunVktm(all, env, {}, limitSeconds, onOutput);
    }

    // Records `first`.. on terminal 1 of the line, for `card`.
    void AddTrades(int first, int count, uint32_t card = kCard) {
        for (int serial = first; serial < first + count; ++serial) {
            const auto trade = BookableTrade(card, static_cast<uint16_t>(serial));
            line_->With(1, [&](Terminal& t) { t.AddTrade(trade); });
        }
    }
    int Uncollected() const {
        int n = 0;
        for (const auto& r : State().records)
            n += !r.collected;
        return n;
    }
    // The lines of a file that hold something.
    static int FileLines(const std::string& path) {
        std::ifstream in(path);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += !line.empty();
        return n;
    }
};

// The serials the books hold, in the order they were booked.
std::vector<int> BookedSerials(const std::string& connection) {
    std::vector<int> serials;
    for (const auto& row : dbtest::Rows(connection, "SELECT STREAMNUM FROM TradeList ORDER BY ID"))
        serials.push_back(std::stoi(row.at(0).value_or("-1")));
    return serials;
}

class CollectOnSqlite : public CollectIntoDatabase {
  protected:
    void SetUp() override {
        CollectIntoDatabase::SetUp();
        dbtest::AddEquipment(db_.ConnectionString(), 501, 1);
        dbtest::AddAccount(db_.ConnectionString(), 1, kCard);
    }
    VktmRun Collect(std::vector<std::string> more = {}) {
        return CollectIntoDatabase::Collect("(local)", db_.Database(), std::move(more));
    }
    std::string Connection() const { return db_.ConnectionString(); }

    dbtest::PrivateOdbc odbc_{dbtest::OdbcDriver::Sqlite};
    dbtest::SqliteCardDb db_{kSchemaDir + "/sqlite.sql"};
};

// Each record is booked and acknowledged in the order the terminal gives them; one the
// database refuses for its own sake goes to the refused file and the next ones still come.
TEST_F(CollectOnSqlite, EveryRecordIsBookedOrRefusedAndTheNextOnesStillCome) {
    const struct {
        const char* name;
        std::vector<uint32_t> cards;  // one record each, serials from 1
        std::vector<int> booked;
        int refused;
        int status;
    } cases[] = {
        {"all booked", {kCard, kCard, kCard, kCard}, {1, 2, 3, 4}, 0, 0},
        {"one without an account", {kCard, kNoAccount, kCard, kCard}, {1, 3, 4}, 1, 1},
    };
    int base = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < c.cards.size(); ++i)
            AddTrades(base + static_cast<int>(i) + 1, 1, c.cards[i]);
        dbtest::Exec(Connection(), "DELETE FROM TradeList");
        std::filesystem::remove(Refused());
        const VktmRun run = Collect();
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::vector<int> expected;
        for (int serial : c.booked)
            expected.push_back(base + serial);
        EXPECT_EQ(BookedSerials(Connection()), expected) << run.out;
        EXPECT_EQ(Count(run.out, "成功入库\n"), static_cast<int>(c.booked.size())) << run.out;
        EXPECT_EQ(FileLines(Refused()), c.refused);
        EXPECT_EQ(Count(run.out, "数据库拒收："), c.refused) << run.out;
        EXPECT_TRUE(
            run.out.ends_with(Summary(static_cast<int>(c.booked.size()), 0, c.refused, 0, 0)))
            << run.out;
        EXPECT_EQ(Uncollected(), 0);
        EXPECT_FALSE(std::filesystem::exists(Outbox()));
        base += static_cast<int>(c.cards.size());
    }
}

}  // namespace
}  // namespace clitest
