// Collection into the database end to end: the simulated terminal, the real link, TradeStore
// and a real database. A record is acknowledged only when it is booked or kept in one of the
// run's two files; the outbox is booked later on each line's own equipment row.
#include <algorithm>
#include <filesystem>
#include <sstream>

#include "card_db.h"
#include "cardsys/trade_record_layout.h"
#include "collected_booking.h"
#include "db_flow_fixture.h"
#include "db_test_support.h"
#include "error_trade_line_text.h"
#include "file_size_limit.h"
#include "kept_records.h"
#include "outbox_to_database.h"
#include "sim_converter.h"
#include "test_locale.h"

namespace dbflows {
namespace {

size_t Uncollected(SimConverter& sim) {
    size_t n = 0;
    for (const auto& r : sim.line->Snapshot(1).records)
        n += r.collected ? 0 : 1;
    return n;
}

size_t Count(const std::vector<std::string>& lines, const std::string& start) {
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const auto& l) { return l.rfind(start, 0) == 0; }));
}

// One line of a site: its simulated terminal 1, the page that collects from it, and what its
// keeper says.
struct SiteLine {
    SimConverter sim;
    KeptLog log;
    KeptMessages messages;
    LinkSession session;
    CDatabasePresenter page{sim, log, messages, session};

    // Collects every record of terminal 1, each one handed to `keep`.
    int Collect(const std::function<bool(const ComPtr<ITradeRecord>&)>& keep) {
        page.RunLinked([&] { return page.QueryState(1); });
        return page.RunLinked([&] { return page.CollectAllTrades(keep); });
    }
};

class CollectedBooking : public ::testing::TestWithParam<Kind> {
  protected:
    CollectedBooking() : db_(GetParam()) {
        dbtest::AddEquipment(db_.Connection(), 501, 1);
        dbtest::AddEquipment(db_.Connection(), 502, 2);
        dbtest::AddAccount(db_.Connection(), 1, 100044);
        outbox_ = (errors_.Folder() / "outbox.txt").string();
        refused_ = (errors_.Folder() / "refused.txt").string();
    }
    std::vector<dbtest::Row> Booked() const {
        return db_.Rows("SELECT STREAMNUM, EQUIPMENTNO FROM TradeList ORDER BY STREAMNUM");
    }

    ScratchErrorLog errors_;
    const testsupport::TestLocale locale_;
    CardDb db_;
    std::string outbox_, refused_;
    std::vector<std::string> said_;
};

// Records the database refuses for their own sake (no equipment row, a damaged record, no
// account) go to the refused file with why and their lookup values, and the terminal's later
// records are still collected and booked. A record booked before counts as booked.
TEST_P(CollectedBooking, ARefusedRecordGoesToTheRefusedFileAndTheNextIsBooked) {
    SiteLine line;
    auto damaged = vktm::sim::MakeTradeRecord(Trade(100044, 3));
    damaged[24] ^= 0x01;
    const std::vector<vktm::sim::RecordImage> records = {
        vktm::sim::MakeTradeRecord(Trade(100044, 1)),
        vktm::sim::MakeTradeRecord(Trade(100044, 2, 9)),  // terminal 9: no equipment row
        damaged,
        vktm::sim::MakeTradeRecord(Trade(555, 4)),  // no account
        vktm::sim::MakeTradeRecord(Trade(100044, 5)),
    };
    for (const auto& r : records)
        line.sim.AddRaw(r);
    auto run = std::make_shared<CollectedBookingRun>(db_.params, outbox_, refused_);
    CollectedTradeBooking keeper(run, LineLookup{1000, 1},
                                 [&](const std::string& l) { said_.push_back(l); });
    EXPECT_EQ(line.Collect([&](const auto& r) { return keeper.Keep(r); }), 1);
    line.sim.AddRaw(records[0]);  // booked already, by the next run
    EXPECT_EQ(line.Collect([&](const auto& r) { return keeper.Keep(r); }), 1);

    EXPECT_EQ(Uncollected(line.sim), 0u);
    EXPECT_EQ(Booked(), (std::vector<dbtest::Row>{{"1", "501"}, {"5", "501"}}));
    const std::vector<std::string> kept = FileLines(refused_);
    ASSERT_EQ(kept.size(), 3u);
    const std::string into = "，已存入被拒记录文件：" + refused_;
    const std::string noRow = "在指定的管理机、指定的串口号上未找到对应的设备编号";
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(ParseErrorTradeLine(kept[i]), Bytes(records[1 + i])) << kept[i];
        EXPECT_EQ(ErrorTradeLineLookup(kept[i]), (LineLookup{1000, 1})) << kept[i];
    }
    EXPECT_EQ(ErrorTradeLineReason(kept[0]), noRow);
    EXPECT_EQ(ErrorTradeLineReason(kept[1]), "交易记录存在错误：交易记录校验码校验错误。");
    EXPECT_EQ(ErrorTradeLineReason(kept[2]), "卡号 555 未开户。");
    EXPECT_EQ(said_, (std::vector<std::string>{
                         "成功入库", "数据库拒收：" + noRow + into,
                         "数据库拒收：交易记录存在错误：交易记录校验码校验错误" + into,
                         "数据库拒收：卡号 555 未开户" + into, "成功入库",
                         "入库失败：该交易记录已入库。"}));
    EXPECT_FALSE(std::filesystem::exists(outbox_));
    const KeptCounts counts = keeper.Counts();
    EXPECT_EQ(counts.booked, 2);
    EXPECT_EQ(counts.alreadyBooked, 1);
    EXPECT_EQ(counts.refused, 3);
    EXPECT_EQ(counts.toOutbox + counts.leftOnTerminal, 0);
    EXPECT_EQ(run->Counts().refused, 3);
    EXPECT_FALSE(run->DatabaseFailure());
}

// With the database down, a record whose outbox line cannot be written stays on the terminal:
// the keeper says why once, and the terminal's collection ends there.
TEST_P(CollectedBooking, AnOutboxThatCannotBeWrittenLeavesTheRecordOnTheTerminal) {
    SiteLine line;
    line.sim.AddRaw(vktm::sim::MakeTradeRecord(Trade(100044, 1)));
    line.sim.AddRaw(vktm::sim::MakeTradeRecord(Trade(100044, 2)));
    DbParams params = db_.params;
    params.database = GetParam() == Kind::Sqlite ? "/nonexistent/cards.db" : "no_such_db";
    const std::string before = "0001: held before\n";
    std::ofstream(outbox_, std::ios::binary) << before;
    auto run = std::make_shared<CollectedBookingRun>(params, outbox_, refused_);
    CollectedTradeBooking keeper(run, LineLookup{1000, 1},
                                 [&](const std::string& l) { said_.push_back(l); });
    int collected = -1;
    {
        testsupport::FileSizeLimit limit(before.size() + 20);
        ASSERT_TRUE(limit.Set());
        collected = line.Collect([&](const auto& r) { return keeper.Keep(r); });
    }
    EXPECT_EQ(collected, 0);
    EXPECT_EQ(Uncollected(line.sim), 2u);
    ASSERT_EQ(said_.size(), 2u);
    EXPECT_EQ(said_[0].rfind("数据库无法入库：", 0), 0u) << said_[0];
    EXPECT_EQ(said_[1].rfind("写入待入库文件 " + outbox_ + " 失败：", 0), 0u) << said_[1];
    EXPECT_NE(said_[1].find("，该记录留在终端上。"), std::string::npos) << said_[1];
    std::ifstream in(outbox_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), before);
    EXPECT_EQ(keeper.Counts().leftOnTerminal, 1);
    EXPECT_EQ(keeper.Counts().toOutbox, 0);
    EXPECT_FALSE(keeper.Counts().AllBooked());
}

INSTANTIATE_TEST_SUITE_P(Db, CollectedBooking, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         KindName);

// The database stops in the middle of a run of two lines: the record in hand and every later
// one, of either line, go to the outbox with their line's lookup values, the failure is said
// once for the run, and the terminals are emptied. With the server back, a drain books each
// record once, on its line's equipment row, and a second drain has nothing to do.
TEST(CollectedBookingOnAStoppedServer, TheRestGoToTheOutboxAndADrainBooksEachOnce) {
    ScratchErrorLog errors;
    const testsupport::TestLocale locale;
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    // What was committed before the stop is to be there after it.
    dbtest::PostgresCluster cluster(dbtest::PostgresCluster::Durability::Server);
    cluster.CreateDatabase("cards", std::string(VKTM_SCHEMA_DIR) + "/postgresql.sql");
    const std::string connection = cluster.ConnectionString("cards");
    dbtest::AddEquipment(connection, 501, 1);
    dbtest::AddEquipment(connection, 502, 2);
    dbtest::AddAccount(connection, 1, 100044);
    const DbParams params{cluster.SocketFolder(), cluster.User(), "", "cards", "1000", "1"};
    const std::string outboxPath = (errors.Folder() / "outbox.txt").string();
    const std::string refusedPath = (errors.Folder() / "refused.txt").string();

    SiteLine east, west;
    for (uint16_t serial : {1, 2, 3})
        east.sim.AddRaw(vktm::sim::MakeTradeRecord(Trade(100044, serial)));
    for (uint16_t serial : {4, 5})
        west.sim.AddRaw(vktm::sim::MakeTradeRecord(Trade(100044, serial)));
    auto run = std::make_shared<CollectedBookingRun>(params, outboxPath, refusedPath);
    std::vector<std::string> said;
    CollectedTradeBooking eastKeeper(run, LineLookup{1000, 1},
                                     [&](const std::string& l) { said.push_back("east " + l); });
    CollectedTradeBooking westKeeper(run, LineLookup{1000, 2},
                                     [&](const std::string& l) { said.push_back("west " + l); });
    // West books its first record while the server runs; then it stops.
    int westKept = 0;
    EXPECT_EQ(west.Collect([&](const auto& r) {
        const bool kept = westKeeper.Keep(r);
        if (++westKept == 1)
            cluster.Stop();
        return kept;
    }),
              1);
    EXPECT_EQ(east.Collect([&](const auto& r) { return eastKeeper.Keep(r); }), 1);
    EXPECT_EQ(Uncollected(east.sim), 0u);
    EXPECT_EQ(Uncollected(west.sim), 0u);

    const auto lookups = [&](const std::string& path) {
        std::vector<std::pair<uint16_t, int>> found;  // serial, port
        for (const std::string& line : FileLines(path)) {
            const auto record = ParseErrorTradeLine(line);
            const auto lookup = ErrorTradeLineLookup(line);
            EXPECT_TRUE(record && lookup && lookup->manager == 1000) << line;
            if (record && lookup)
                found.emplace_back(cardsys::DecodeTradeRecord(*record)->serial, lookup->port);
        }
        return found;
    };
    EXPECT_EQ(lookups(outboxPath),
              (std::vector<std::pair<uint16_t, int>>{{5, 2}, {1, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(Count(said, "west 数据库无法入库：") + Count(said, "east 数据库无法入库："), 1u)
        << testing::PrintToString(said);
    EXPECT_EQ(Count(said, "east 已存入待入库文件：" + outboxPath), 3u);
    EXPECT_EQ(Count(said, "west 已存入待入库文件：" + outboxPath), 1u);
    ASSERT_TRUE(run->DatabaseFailure());
    KeptCounts total = eastKeeper.Counts();
    total += westKeeper.Counts();
    EXPECT_EQ(total.booked, 1);
    EXPECT_EQ(total.toOutbox, 4);
    EXPECT_EQ(run->Counts().toOutbox, 4);
    EXPECT_EQ(total.Text("入库结束"),
              "入库结束：成功入库 1 条，已在库中 0 条，被拒 0 条，存入待入库文件 4 条，留在终端上 "
              "0 条。");

    // A record both booked and in the outbox (a drain killed before its rewrite) is booked
    // before, not twice.
    TradeOutbox outbox(outboxPath), refused(refusedPath);
    ASSERT_FALSE(outbox.Append(Bytes(vktm::sim::MakeTradeRecord(Trade(100044, 4))), "x",
                               LineLookup{1000, 2}));
    const DrainResult down = DrainOutboxIntoDatabase(params, outbox, refused);
    EXPECT_TRUE(down.databaseFailure);
    EXPECT_EQ(down.counts.kept, 5);
    cluster.Start();
    const DrainResult drained = DrainOutboxIntoDatabase(params, outbox, refused);
    EXPECT_FALSE(drained.failure);
    EXPECT_EQ(drained.databaseFailure, std::nullopt);
    EXPECT_EQ(drained.counts.booked, 4);
    EXPECT_EQ(drained.counts.alreadyBooked, 1);
    EXPECT_EQ(drained.counts.refused, 0);
    EXPECT_EQ(drained.counts.kept, 0);
    EXPECT_EQ(
        dbtest::Rows(connection, "SELECT STREAMNUM, EQUIPMENTNO FROM TradeList ORDER BY STREAMNUM"),
        (std::vector<dbtest::Row>{
            {"1", "501"}, {"2", "501"}, {"3", "501"}, {"4", "502"}, {"5", "502"}}));
    EXPECT_EQ(FileLines(outboxPath), std::vector<std::string>{});
    const DrainResult again = DrainOutboxIntoDatabase(params, outbox, refused);
    EXPECT_EQ(again.counts.booked + again.counts.alreadyBooked + again.counts.kept, 0);
}

}  // namespace
}  // namespace dbflows
