// vktm trades --db against the simulated line and real databases: every record collected is
// booked, refused into the refused file or kept in the outbox before its terminal drops it, the
// outbox is booked first by the next run, and no kill at any moment loses a record or books
// one twice. The simulator's collected flags and the books are the referees.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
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
    // Appends records of card kCard, serials `first`.., to the outbox as an earlier run left them.
    void FillOutbox(int first, int count) {
        std::ofstream out(Outbox(), std::ios::app);
        for (int serial = first; serial < first + count; ++serial)
            out << ErrorTradeLine(BookableTrade(kCard, static_cast<uint16_t>(serial))) << "\n";
    }
    // The lines of a file that hold something.
    static int FileLines(const std::string& path) {
        std::ifstream in(path);
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += !line.empty();
        return n;
    }

    // A lines-file row for the line behind `converter`; `options` follow the link (",manager=M").
    static std::string Row(const std::string& name, const ConverterEndpoint& converter,
                           const std::string& addresses, const std::string& options = {}) {
        return name + " tcp://" + converter.Ip() + ":" + std::to_string(converter.TcpPort()) +
               options + " " + addresses + "\n";
    }
    // A lines file holding `rows`; its path.
    std::string LinesFile(const std::string& rows) {
        return scratch_.Write("lines.txt", Bytes(rows.begin(), rows.end()));
    }
    // vktm --lines `path` trades --db into `database` on `server`.
    VktmRun CollectLines(const std::string& server, const std::string& database,
                         const std::string& path, std::vector<std::string> more = {},
                         const std::function<void(const VktmRun&)>& onOutput = {}) {
        std::vector<std::string> all{"--db-server", server,   "--db-user", "postgres",
                                     "--db-name",   database, "--outbox",  Outbox(),
                                     "--refused",   Refused()};
        all.insert(all.end(), more.begin(), more.end());
        for (const std::string& word :
             {std::string("--lines"), path, std::string("trades"), std::string("--db")})
            all.push_back(word);
        const std::map<std::string, std::string> env{
            {"VKTM_ERROR_LOG", (scratch_.Path() / "ErrorLog.txt").string()}};
        return RunVktm(all, env, {}, 120, onOutput);
    }
    // Records `first`.. for `card` on terminal `address` of `line`, each giving that terminal's
    // number, as a terminal writes its records.
    static void AddTradesOn(Line& line, uint8_t address, int first, int count,
                            uint32_t card = kCard) {
        for (int serial = first; serial < first + count; ++serial) {
            auto trade = BookableTrade(card, static_cast<uint16_t>(serial));
            trade.terminal = address;
            line.With(address, [&](Terminal& t) { t.AddTrade(trade); });
        }
    }
    static int UncollectedOn(const Line& line, uint8_t address) {
        int n = 0;
        for (const auto& r : line.Snapshot(address).records)
            n += !r.collected;
        return n;
    }
};

// A simulated line of its own beside the fixture's, on a converter of its own.
struct OtherLine {
    explicit OtherLine(std::vector<uint8_t> addresses)
        : line(std::make_shared<Line>(LineConfig{std::move(addresses)})),
          converter(ConverterEndpoint::OnFreeLoopback(line)) {}
    std::shared_ptr<Line> line;
    std::unique_ptr<ConverterEndpoint> converter;
};

// An equipment row: terminal `addr` of manager `manager` on serial port `port` is `number`.
void AddEquipmentRow(const std::string& connection, int number, int addr, int manager, int port) {
    dbtest::Exec(connection, "INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (" +
                                 std::to_string(number) + ", " + std::to_string(addr) + ", " +
                                 std::to_string(manager) + ", " + std::to_string(port) + ")");
}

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
    VktmRun Collect(std::vector<std::string> more = {},
                    const std::function<void(const VktmRun&)>& onOutput = {}) {
        return CollectIntoDatabase::Collect("(local)", db_.Database(), std::move(more), 120,
                                            onOutput);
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

// The key test of the outbox: vktm killed at random moments of its runs (in the drain of a
// filled outbox, while booking, between a booking and its acknowledgement), run after run on
// the same terminal, outbox and books; then a clean run. Every record is in the books once,
// none is left on the terminal or in a file.
TEST_F(CollectOnSqlite, KilledAtAnyMomentNoRecordIsLostOrBookedTwice) {
    constexpr int kKills = 50;
    LineConfig paced;
    paced.baud = 19200;  // a collection long enough to be cut anywhere
    Start(paced);
    std::mt19937 random(38);
    std::vector<int> expected;
    int serial = 1;
    int outboxSerial = 1000;  // records on no terminal, as an earlier run left them
    int killed = 0;
    for (int i = 0; killed < kKills; ++i) {
        ASSERT_LT(i, 8 * kKills) << "vktm was killed " << killed << " times only";
        SCOPED_TRACE("run " + std::to_string(i));
        for (int k = 0; k < 3; ++k)
            expected.push_back(serial + k);
        AddTrades(serial, 3);
        serial += 3;
        if (i % 4 == 0) {
            for (int k = 0; k < 12; ++k)
                expected.push_back(outboxSerial + k);
            FillOutbox(outboxSerial, 12);
            outboxSerial += 12;
        }
        std::atomic<bool> ended{false};
        std::atomic<bool> sent{false};
        const auto kill = [&] {
            if (const pid_t pid = RunningVktm(); pid > 0 && !sent.exchange(true))
                ::kill(pid, SIGKILL);
        };
        std::thread killer;
        std::function<void(const VktmRun&)> onOutput;
        if (i % 2 == 0) {
            // After a time: in the drain, the link's opening, or anywhere in the collection.
            const auto delay =
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80'000)(random));
            killer = std::thread([&, delay] {
                const auto at = std::chrono::steady_clock::now() + delay;
                while (!ended && (std::chrono::steady_clock::now() < at || RunningVktm() == 0))
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                if (!ended)
                    kill();
            });
        } else {
            // At the n-th line: right after a booking, before its acknowledgement goes out.
            const int lines = std::uniform_int_distribution<int>(1, 40)(random);
            onOutput = [&, lines](const VktmRun& sofar) {
                if (Count(sofar.out, "\n") >= lines)
                    kill();
            };
        }
        const VktmRun run = Collect({}, onOutput);
        ended = true;
        if (killer.joinable())
            killer.join();
        killed += run.status == -1;
    }

    const VktmRun clean = Collect();
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    std::vector<int> booked = BookedSerials(Connection());
    std::sort(booked.begin(), booked.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(booked, expected);
    EXPECT_EQ(Uncollected(), 0);
    EXPECT_EQ(FileLines(Outbox()), 0);
    EXPECT_EQ(FileLines(Refused()), 0);
}

// The locks sessions in `database` wait for.
int Waiting(const std::string& connection, const std::string& database) {
    const std::string waiting =
        "SELECT COUNT(*) FROM pg_locks l JOIN pg_stat_activity a ON a.pid = l.pid WHERE NOT "
        "l.granted AND a.datname = '" +
        database + "'";
    return std::stoi(dbtest::Rows(connection, waiting).at(0).at(0).value_or("0"));
}

// Until a session waits for a lock in `database` (bounded).
void WaitForWaiter(const std::string& connection, const std::string& database) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Waiting(connection, database) == 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "vktm never waited for the lock";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The database stops while a record is being booked (its trade key held by an open transaction
// elsewhere, so that the moment is certain): that record and the rest go to the outbox, are
// acknowledged, and the run says so once. The next run, the database back, books the outbox
// before it collects.
TEST_F(CollectIntoDatabase, TheDatabaseStoppedMidRunSendsTheRestToTheOutboxAndTheNextRunBooksIt) {
    const dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    // Commits on the disk: an immediate stop of a cluster without it loses committed rows.
    dbtest::PostgresCluster cluster(dbtest::PostgresCluster::Durability::Server);
    const std::string database = "collect";
    cluster.CreateDatabase(database, kSchemaDir + "/postgresql.sql");
    const std::string connection = cluster.ConnectionString(database);
    dbtest::AddEquipment(connection, 501, 1);
    dbtest::AddAccount(connection, 1, kCard);
    constexpr int kRecords = 8;
    AddTrades(1, kRecords);
    auto held = std::make_unique<dbtest::HeldTransaction>(
        connection,
        std::vector<std::string>{"INSERT INTO TradeList (CARDNO, CARDSERIAL, DATETIME, TERMINALNO, "
                                 "STREAMNUM) VALUES (100044, 9, '2024-01-15 10:20:30', 1, 4)"});
    auto first =
        std::async(std::launch::async, [&] { return Collect(cluster.SocketFolder(), database); });
    WaitForWaiter(connection, database);
    cluster.Stop();
    const VktmRun run = first.get();
    held.reset();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "数据库无法入库："), 1) << run.out;
    EXPECT_EQ(Count(run.out, "已存入待入库文件：" + Outbox() + "\n"), 5) << run.out;
    EXPECT_TRUE(run.out.ends_with(Summary(3, 0, 0, 5, 0))) << run.out;
    EXPECT_EQ(Uncollected(), 0);
    EXPECT_EQ(FileLines(Outbox()), 5);

    cluster.Start();
    const VktmRun next = Collect(cluster.SocketFolder(), database);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    EXPECT_NE(
        next.out.find("待入库文件 " + Outbox() +
                      "：成功入库 5 条，已在库中 0 条，移入被拒记录文件 0 条，仍待入库 0 条。"),
        std::string::npos)
        << next.out;
    EXPECT_TRUE(next.out.ends_with(Summary(0, 0, 0, 0, 0))) << next.out;
    std::vector<int> booked = BookedSerials(connection);
    std::sort(booked.begin(), booked.end());
    EXPECT_EQ(booked, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(FileLines(Outbox()), 0);
}

// A file's bytes; none when it is missing.
std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database of the test's own in the cluster the run shares.
class CollectOnPostgres : public CollectIntoDatabase {
  protected:
    CollectOnPostgres() { cluster_.CreateDatabase(database_, kSchemaDir + "/postgresql.sql"); }
    ~CollectOnPostgres() override { cluster_.DropDatabase(database_); }

    std::string Connection() const { return cluster_.ConnectionString(database_); }
    std::string Server() const { return cluster_.SocketFolder(); }

    const dbtest::PrivateOdbc odbc_{dbtest::OdbcDriver::Postgres};
    dbtest::PostgresCluster& cluster_ = dbtest::PostgresCluster::Shared();
    const std::string database_ = dbtest::PostgresCluster::UniqueName("collect");
};

// Neither the database nor the disk takes a record: it stays on its terminal, whose collection
// ends there with one line, and every other terminal of every line still has its turn. With
// room again and the database back, one run books every record once.
TEST_F(CollectOnPostgres, WithNoDatabaseAndNoRoomTheRecordsStayOnTheirTerminals) {
    for (int addr : {1, 2, 4})
        AddEquipmentRow(Connection(), 500 + addr, addr, 1000, 1);
    dbtest::AddAccount(Connection(), 1, kCard);
    Start(LineConfig{{1, 2}});
    OtherLine west({4, 5});
    AddTradesOn(*line_, 1, 1, 3);
    AddTradesOn(*line_, 2, 11, 2);
    AddTradesOn(*west.line, 4, 21, 3);  // terminal 5 holds none
    FillOutbox(1000, 2);                // an earlier run's
    const std::string lines =
        LinesFile(Row("east", *converter_, "1,2") + Row("west", *west.converter, "4,5"));
    const std::string kept = FileText(Outbox());

    VktmRun run;
    {
        // Room for part of a line: every append fails half-way and is to be cut back.
        const testsupport::FileSizeLimit full(kept.size() + 40);
        ASSERT_TRUE(full.Set());
        // No server listens in the scratch folder.
        run = CollectLines(scratch_.Path().string(), database_, lines);
    }
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(Count(run.out, "数据库无法入库："), 1) << run.out;
    // The driver's words end in a line break; the sentence still ends on their last line.
    EXPECT_EQ(run.out.find("\n，"), std::string::npos) << run.out;
    const std::string stays = "，该记录留在终端上。\n";
    for (const char* terminal : {"east 1: ", "east 2: ", "west 4: "})
        EXPECT_EQ(Count(run.out, terminal + ("写入待入库文件 " + Outbox() + " 失败：")), 1)
            << terminal << "\n"
            << run.out;
    EXPECT_EQ(Count(run.out, stays), 3) << run.out;
    EXPECT_NE(run.out.find("west 5: 无交易记录！"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("line east: 2 terminals, 0 done, 2 failed"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("line west: 2 terminals, 1 done, 1 failed (addresses 4)"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with(Summary(0, 0, 0, 0, 3))) << run.out;
    EXPECT_EQ(UncollectedOn(*line_, 1), 3);
    EXPECT_EQ(UncollectedOn(*line_, 2), 2);
    EXPECT_EQ(UncollectedOn(*west.line, 4), 3);
    EXPECT_EQ(FileText(Outbox()), kept);  // no part of a line left behind
    EXPECT_EQ(FileLines(Refused()), 0);
    EXPECT_TRUE(BookedSerials(Connection()).empty());

    const VktmRun clean = CollectLines(Server(), database_, lines);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(
        clean.out.find("待入库文件 " + Outbox() +
                       "：成功入库 2 条，已在库中 0 条，移入被拒记录文件 0 条，仍待入库 0 条。"),
        std::string::npos)
        << clean.out;
    EXPECT_TRUE(clean.out.ends_with(Summary(8, 0, 0, 0, 0))) << clean.out;
    std::vector<int> booked = BookedSerials(Connection());
    std::sort(booked.begin(), booked.end());
    EXPECT_EQ(booked, (std::vector<int>{1, 2, 3, 11, 12, 21, 22, 23, 1000, 1001}));
    EXPECT_EQ(UncollectedOn(*line_, 1) + UncollectedOn(*line_, 2) + UncollectedOn(*west.line, 4),
              0);
    EXPECT_EQ(FileLines(Outbox()), 0);
}

// Two runs at once on one outbox: the second finds the first draining it, says so and goes on
// with its own line; only the first drains, and every record is booked once.
TEST_F(CollectOnPostgres, TwoRunsAtOnceNeverBothDrainTheOutbox) {
    constexpr uint32_t kOtherCard = 100045;
    AddEquipmentRow(Connection(), 501, 1, 1000, 1);
    dbtest::AddAccount(Connection(), 1, kCard);
    dbtest::AddAccount(Connection(), 2, kOtherCard);
    FillOutbox(1, 6);
    OtherLine west({1});
    AddTradesOn(*west.line, 1, 101, 3, kOtherCard);
    // The first run's drain waits at the outbox's third record, whose key is held elsewhere.
    auto held = std::make_unique<dbtest::HeldTransaction>(
        Connection(),
        std::vector<std::string>{"INSERT INTO TradeList (CARDNO, CARDSERIAL, DATETIME, TERMINALNO, "
                                 "STREAMNUM) VALUES (100044, 9, '2024-01-15 10:20:30', 1, 3)"});
    auto first = std::async(std::launch::async, [&] { return Collect(Server(), database_); });
    WaitForWaiter(Connection(), database_);

    const std::string inUse = "另一个进程正在入库这些记录（锁文件 " + Outbox() + ".lock）\n";
    std::atomic<bool> saidInUse{false};
    std::atomic<bool> ended{false};
    // The key is let go once the second run has met the lock, or once it waits for the key
    // too (a second drain would).
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!saidInUse && !ended && Waiting(Connection(), database_) < 2 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        held.reset();
    });
    const VktmRun second =
        CollectLines(Server(), database_, LinesFile(Row("west", *west.converter, "1")), {},
                     [&](const VktmRun& sofar) {
                         if (sofar.out.find(inUse) != std::string::npos)
                             saidInUse = true;
                     });
    ended = true;
    release.join();
    const VktmRun run = first.get();

    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(Count(second.out, inUse), 1) << second.out;
    EXPECT_EQ(second.out.find("待入库文件 " + Outbox() + "："), std::string::npos) << second.out;
    EXPECT_TRUE(second.out.ends_with(Summary(3, 0, 0, 0, 0))) << second.out;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.find(inUse), std::string::npos) << run.out;
    EXPECT_NE(
        run.out.find("待入库文件 " + Outbox() +
                     "：成功入库 6 条，已在库中 0 条，移入被拒记录文件 0 条，仍待入库 0 条。"),
        std::string::npos)
        << run.out;
    std::vector<int> booked = BookedSerials(Connection());
    std::sort(booked.begin(), booked.end());
    EXPECT_EQ(booked, (std::vector<int>{1, 2, 3, 4, 5, 6, 101, 102, 103}));
    EXPECT_EQ(FileLines(Outbox()), 0);
    EXPECT_EQ(UncollectedOn(*west.line, 1), 0);
}

// Each line books its records under its own equipment numbers: the manager and port its row
// of the lines file names, the run's --manager and --equipment-port for what it does not.
TEST_F(CollectOnPostgres, EachLineBooksUnderItsOwnEquipmentNumbers) {
    const struct {
        int number, addr, manager, port;
    } equipment[] = {
        {701, 1, 2001, 3},
        {702, 2, 2001, 3},  // east's own
        {711, 1, 1000, 4},  // west's port, the run's manager
        {721, 1, 1000, 2},  // the run's own, for north
        // What a line's values left aside would find.
        {791, 1, 1000, 3},
        {792, 2, 1000, 3},
        {793, 1, 2001, 2},
        {794, 1, 1000, 1},
    };
    for (const auto& e : equipment)
        AddEquipmentRow(Connection(), e.number, e.addr, e.manager, e.port);
    dbtest::AddAccount(Connection(), 1, kCard);
    Start(LineConfig{{1, 2}});
    OtherLine west({1});
    OtherLine north({1});
    AddTradesOn(*line_, 1, 1, 3);
    AddTradesOn(*line_, 2, 11, 2);
    AddTradesOn(*west.line, 1, 21, 3);
    AddTradesOn(*north.line, 1, 31, 2);
    const std::string lines =
        LinesFile(Row("east", *converter_, "1,2", ",manager=2001,equipment-port=3") +
                  Row("west", *west.converter, "1", ",equipment-port=4") +
                  Row("north", *north.converter, "1"));

    const VktmRun run =
        CollectLines(Server(), database_, lines, {"--manager", "1000", "--equipment-port", "2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with(Summary(10, 0, 0, 0, 0))) << run.out;
    const std::map<std::string, int> perTerminal{
        {"east 1: ", 3}, {"east 2: ", 2}, {"west 1: ", 3}, {"north 1: ", 2}};
    for (const auto& [terminal, records] : perTerminal)
        EXPECT_EQ(Count(run.out, terminal + "成功入库\n"), records) << terminal << "\n" << run.out;
    std::vector<std::pair<int, int>> booked;  // serial, equipment number
    for (const auto& row : dbtest::Rows(
             Connection(), "SELECT STREAMNUM, EQUIPMENTNO FROM TradeList ORDER BY STREAMNUM"))
        booked.emplace_back(std::stoi(row.at(0).value_or("-1")),
                            std::stoi(row.at(1).value_or("-1")));
    EXPECT_EQ(booked, (std::vector<std::pair<int, int>>{{1, 701},
                                                        {2, 701},
                                                        {3, 701},
                                                        {11, 702},
                                                        {12, 702},
                                                        {21, 711},
                                                        {22, 711},
                                                        {23, 711},
                                                        {31, 721},
                                                        {32, 721}}));
    EXPECT_EQ(UncollectedOn(*line_, 1) + UncollectedOn(*line_, 2) + UncollectedOn(*west.line, 1) +
                  UncollectedOn(*north.line, 1),
              0);
    EXPECT_FALSE(std::filesystem::exists(Outbox()));
    EXPECT_FALSE(std::filesystem::exists(Refused()));
}

// The samples of a metrics file, by name and labels as written ("name{line=\"east\"}").
std::map<std::string, double> Samples(const std::string& path) {
    std::map<std::string, double> samples;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.rfind(' ');
        if (!line.empty() && line[0] != '#' && space != std::string::npos)
            samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return samples;
}

// promtool reads the file as a monitor would; nothing to do without it.
void ExpectExposition(const std::string& path) {
    const std::string promtool = "/usr/bin/promtool";
    if (access(promtool.c_str(), X_OK) != 0) {
        std::cout << promtool << " is not installed (Debian package prometheus): the metrics are "
                  << "read back here alone, not by a monitor's parser\n";
        return;
    }
    const VktmRun check = RunProgram(promtool, {"check", "metrics"}, {}, FileText(path));
    EXPECT_EQ(check.status, 0) << check.out << check.err << "\n" << FileText(path);
}

// The metrics file of a run that refused a record and kept others in the outbox parses as
// Prometheus text and gives each line its own figures; the time of the last run that booked
// everything stays until a run books everything again.
TEST_F(CollectIntoDatabase, TheMetricsFileSaysWhatEachLineDidAndWhenAllWasLastBooked) {
    const dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    // Commits on the disk: an immediate stop of a cluster without it loses committed rows.
    dbtest::PostgresCluster cluster(dbtest::PostgresCluster::Durability::Server);
    const std::string database = "metrics";
    cluster.CreateDatabase(database, kSchemaDir + "/postgresql.sql");
    const std::string connection = cluster.ConnectionString(database);
    AddEquipmentRow(connection, 501, 1, 1000, 1);
    dbtest::AddAccount(connection, 1, kCard);
    OtherLine west({1});
    // east: one booked, one refused (no account), then the database stops while the third is
    // booked; west's two meet the database before that or go to the outbox after.
    AddTradesOn(*line_, 1, 1, 1);
    AddTradesOn(*line_, 1, 2, 1, kNoAccount);
    AddTradesOn(*line_, 1, 3, 2);
    AddTradesOn(*west.line, 1, 21, 2);
    FillOutbox(1000, 2);  // booked by the drain, before the stop
    const std::string earlier = "vktm_collect_last_complete_run_timestamp_seconds 1000\n";
    const std::string metrics =
        scratch_.Write("collect.prom", Bytes(earlier.begin(), earlier.end()));
    const std::string lines =
        LinesFile(Row("east", *converter_, "1") + Row("west", *west.converter, "1"));
    auto held = std::make_unique<dbtest::HeldTransaction>(
        connection,
        std::vector<std::string>{"INSERT INTO TradeList (CARDNO, CARDSERIAL, DATETIME, TERMINALNO, "
                                 "STREAMNUM) VALUES (100044, 9, '2024-01-15 10:20:30', 1, 3)"});
    const std::time_t before = std::time(nullptr);
    auto first = std::async(std::launch::async, [&] {
        return CollectLines(cluster.SocketFolder(), database, lines, {"--metrics-file", metrics});
    });
    WaitForWaiter(connection, database);
    cluster.Stop();
    const VktmRun run = first.get();
    const std::time_t after = std::time(nullptr);
    held.reset();
    cluster.Start();
    std::vector<int> booked = BookedSerials(connection);
    const int westBooked = static_cast<int>(std::count(booked.begin(), booked.end(), 21) +
                                            std::count(booked.begin(), booked.end(), 22));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_TRUE(run.out.ends_with(Summary(1 + westBooked, 0, 1, 4 - westBooked, 0))) << run.out;
    EXPECT_EQ(FileLines(Outbox()), 4 - westBooked);

    ExpectExposition(metrics);
    std::map<std::string, double> samples = Samples(metrics);
    // The trades' own time, 2024-01-15 10:20:30 local, is the oldest in the outbox.
    std::tm traded{};
    traded.tm_year = 124;
    traded.tm_mon = 0;
    traded.tm_mday = 15;
    traded.tm_hour = 10;
    traded.tm_min = 20;
    traded.tm_sec = 30;
    traded.tm_isdst = -1;
    const std::time_t oldest = std::mktime(&traded);
    const double age = samples["vktm_collect_outbox_oldest_age_seconds"];
    EXPECT_GE(age, before - oldest);
    EXPECT_LE(age, after - oldest);
    const double ended = samples["vktm_collect_last_run_timestamp_seconds"];
    EXPECT_GE(ended, before);
    EXPECT_LE(ended, after);
    EXPECT_GE(samples["vktm_collect_run_seconds"], 0);
    for (const char* moving :
         {"vktm_collect_outbox_oldest_age_seconds", "vktm_collect_last_run_timestamp_seconds",
          "vktm_collect_run_seconds"})
        samples.erase(moving);
    const auto perLine = [](const std::string& name, int east, int west) {
        return std::map<std::string, double>{{name + "{line=\"east\"}", east},
                                             {name + "{line=\"west\"}", west}};
    };
    std::map<std::string, double> expected = {
        {"vktm_collect_outbox_drained_records{result=\"booked\"}", 2},
        {"vktm_collect_outbox_drained_records{result=\"already_booked\"}", 0},
        {"vktm_collect_outbox_drained_records{result=\"refused\"}", 0},
        {"vktm_collect_outbox_records", 4 - westBooked},
        {"vktm_collect_run_booked_everything", 0},
        {"vktm_collect_last_complete_run_timestamp_seconds", 1000},  // carried over
    };
    for (const auto& figures : {perLine("vktm_collect_records_booked", 1, westBooked),
                                perLine("vktm_collect_records_already_booked", 0, 0),
                                perLine("vktm_collect_records_refused", 1, 0),
                                perLine("vktm_collect_records_to_outbox", 2, 2 - westBooked),
                                perLine("vktm_collect_records_left_on_terminals", 0, 0),
                                perLine("vktm_collect_terminals_failed", 0, 0)})
        expected.insert(figures.begin(), figures.end());
    EXPECT_EQ(samples, expected) << FileText(metrics);

    // The database back: the next run books the outbox, and with it everything.
    const std::time_t again = std::time(nullptr);
    const VktmRun next =
        CollectLines(cluster.SocketFolder(), database, lines, {"--metrics-file", metrics});
    const std::time_t done = std::time(nullptr);
    EXPECT_EQ(next.status, 0) << next.out << next.err;
    ExpectExposition(metrics);
    samples = Samples(metrics);
    const double complete = samples["vktm_collect_last_complete_run_timestamp_seconds"];
    EXPECT_GE(complete, again);
    EXPECT_LE(complete, done);
    EXPECT_EQ(complete, samples["vktm_collect_last_run_timestamp_seconds"]);
    EXPECT_EQ(samples["vktm_collect_run_booked_everything"], 1);
    EXPECT_EQ(samples["vktm_collect_outbox_drained_records{result=\"booked\"}"], 4 - westBooked);
    EXPECT_EQ(samples["vktm_collect_outbox_records"], 0);
    EXPECT_EQ(samples["vktm_collect_outbox_oldest_age_seconds"], 0);
    EXPECT_EQ(samples["vktm_collect_records_refused{line=\"east\"}"], 0);
    booked = BookedSerials(connection);
    std::sort(booked.begin(), booked.end());
    EXPECT_EQ(booked, (std::vector<int>{1, 3, 4, 21, 22, 1000, 1001}));
    EXPECT_EQ(FileLines(Outbox()), 0);
    EXPECT_EQ(FileLines(Refused()), 1);
}

}  // namespace
}  // namespace clitest
