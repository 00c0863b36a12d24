// "重采入库" end to end: the simulated terminal, the real link, TradeStore and a real database.
#include <cmath>

#include "card_db.h"
#include "database_presenter.h"
#include "db_flow_fixture.h"
#include "db_test_support.h"
#include "last_error.h"
#include "printf_text.h"
#include "runtime/datetime.h"
#include "sim_converter.h"
#include "test_locale.h"

namespace dbflows {
namespace {

using vktm::sim::CivilTime;
using vktm::sim::GoodsEntry;
using vktm::sim::TradeFields;

// Like the day helper in the missing-driver tests, but with an hour, so a range can start late in
// the day.
DATE Day(WORD y, WORD m, WORD d, WORD h = 0) {
    SYSTEMTIME st{y, m, 0, d, h, 0, 0, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Card serial 40 + serial and balance 50000 − cents. For example, 1523 cents gives 484.77. The
// second of the time equals serial, so serial 3 is logged at 10:20:03.
TradeFields Trade(uint32_t card, uint16_t serial, int32_t cents, uint8_t terminal = 1) {
    TradeFields f;
    f.type = 0x01;
    f.cardNumber = card;
    f.terminal = terminal;
    f.cardSerial = 40 + serial;
    f.amountCents = cents;
    f.balanceCents = 50000 - cents;
    f.time = CivilTime{2024, 1, 15, 10, 20, serial};
    f.serial = serial;
    return f;
}

// Equipment 501 is on port 1 and 502 on port 2. Cards 100044 and 100045 have accounts 1 and 2;
// card 555 has none.
class RecollectIntoDatabase : public DbFlowTest {
  protected:
    RecollectIntoDatabase() {
        dbtest::AddEquipment(db_.Connection(), 501, 1);
        dbtest::AddEquipment(db_.Connection(), 502, 2);
        dbtest::AddAccount(db_.Connection(), 1, 100044);
        dbtest::AddAccount(db_.Connection(), 2, 100045);
    }

    // A state poll first, as the operator does: the run then sends its date range.
    int Run(DATE from, DATE to, const DbParams& params) {
        // The log is cleared after the poll, so only the run's own lines are counted.
        page_.RunLinked([&] { return page_.QueryState(1); });
        log_.lines.clear();
        return page_.RecollectIntoDatabase(from, to, params);
    }
    // From 23:00 back to 01:00 of the same day.
    int Run() { return Run(Day(2024, 1, 15, 23), Day(2024, 1, 15, 1), db_.params); }

    const testsupport::TestLocale locale_;
};

TEST_P(RecollectIntoDatabase, EveryKindOfRecordGetsItsLineAndOnlyGoodOnesAreBooked) {
    // Terminal order: first (with goods), the faulty record, terminal 9, the unknown card, last.
    const TradeFields first = Trade(100044, 1, 1523), unknownCard = Trade(555, 3, 100),
                      last = Trade(100045, 4, 250);
    const GoodsEntry goods[] = {{3, 150}};
    sim_.line->With(1, [&](vktm::sim::Terminal& t) { t.AddTrade(first, goods); });
    auto faulty = vktm::sim::MakeTradeRecord(Trade(100044, 2, 999));
    // Flipping one bit of byte 24 makes the record come back as faulty, logged with its raw bytes.
    faulty[24] ^= 0x01;
    sim_.AddRaw(faulty);
    sim_.AddRaw(vktm::sim::MakeTradeRecord(Trade(100044, 5, 700, 9)));  // terminal 9: no row
    sim_.line->With(1, [&](vktm::sim::Terminal& t) {
        t.AddTrade(unknownCard);
        t.AddTrade(last);
    });

    // Same day, start later in the day than the end: accepted. Three records were left out.
    EXPECT_EQ(Run(), 0);
    std::string faultyLine = "采集到一条交易记录，但存在错误。\r\n原始数据：69 1B ";
    // Each byte as "XX " with a trailing blank.
    for (uint8_t b : faulty)
        faultyLine += Format("%02X ", b);
    const auto lines = log_.lines;
    // Three booked (first, its goods, last) and three not (faulty, terminal 9, card 555), plus the
    // collect and summary lines.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "成功入库");
    EXPECT_EQ(lines[1], "成功入库");  // the goods record
    EXPECT_EQ(lines[2].substr(0, faultyLine.size()), faultyLine);
    EXPECT_EQ(lines[2].size(), faultyLine.size() + 3);  // and the frame check byte
    EXPECT_EQ(lines[3], "在指定的管理机、指定的串口号上未找到对应的设备编号。");
    EXPECT_EQ(
        lines[4],
        "入库失败：卡号 555 未开户。\r\n卡号：\t\t555\r\n终端号：\t1\r\n交易类型：\t(0x01)\r\n"
        "交易金额：\t1.00\r\n余额：\t\t499.00\r\n流水号：\t3\r\n"
        "交易时间：\t2024-01-15 10:20:03\r\n");
    EXPECT_EQ(lines[5], "成功入库");
    EXPECT_EQ(lines[6], "采集完毕！");
    EXPECT_EQ(lines[7], "重采入库结束：成功入库 3 条，已在库中 0 条，未入库 3 条。");

    // 15.23 leaves 500.00 − 15.23 = 484.77, and 2.50 leaves 497.50. Both trades come from terminal
    // 1 and so land on equipment 501.
    EXPECT_EQ(db_.MoneyRows("SELECT ACCOUNTNO, CARDNO, TRADESUM, EQUIPMENTNO, STREAMNUM, OPERATOR, "
                            "LEFTSUM FROM TradeList ORDER BY STREAMNUM",
                            {2, 6}),
              (std::vector<dbtest::Row>{{"1", "100044", "15.23", "501", "1", "-1", "484.77"},
                                        {"2", "100045", "2.50", "501", "4", "-1", "497.50"}}));
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeGoods WHERE GOODSNO = 3 AND STREAMNUM = 1"),
              "1");
    // A goods record carries no equipment number, not the one of the trade read before it.
    EXPECT_EQ(db_.Value("SELECT EQUIPMENTNO FROM TradeGoods"), "0");

    // The same range again books nothing twice.
    EXPECT_EQ(Run(), 0);
    // The first line now reports serial 1 as already booked. The summary counts first, goods and
    // last as already in the database.
    EXPECT_EQ(log_.lines[0],
              "入库失败：该交易记录已入库。\r\n卡号：\t\t100044\r\n终端号：\t1\r\n"
              "交易类型：\t(0x01)\r\n交易金额：\t15.23\r\n余额：\t\t484.77\r\n流水号：\t1\r\n"
              "交易时间：\t2024-01-15 10:20:01\r\n");
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "2");
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeGoods"), "1");
    EXPECT_EQ(log_.lines.back(), "重采入库结束：成功入库 0 条，已在库中 3 条，未入库 3 条。");
}

TEST_P(RecollectIntoDatabase, NoRecordsInTheRangeGivesOnlyTheFinishedLine) {
    sim_.line->With(1, [&](vktm::sim::Terminal& t) { t.AddTrade(Trade(100044, 1, 100)); });
    // Returns 1 when the range holds no record.
    EXPECT_EQ(Run(Day(2024, 2, 1), Day(2024, 2, 2), db_.params), 1);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{
                  "采集完毕！", "重采入库结束：成功入库 0 条，已在库中 0 条，未入库 0 条。"}));
}

// 16 January 00:00 is after 15 January 23:00 by day, so the run returns 0 and logs one line.
TEST_P(RecollectIntoDatabase, AStartDayAfterTheEndDayIsRefusedBeforeAnything) {
    EXPECT_EQ(Run(Day(2024, 1, 16), Day(2024, 1, 15, 23), db_.params), 0);
    EXPECT_EQ(log_.lines, std::vector<std::string>{"起始日期不能大于截至日期！"});
}

// " 1000 machines" gives 1000, since the leading blank is skipped. "2nd" gives port 2, so the
// trade books on 502.
TEST_P(RecollectIntoDatabase, ManagerAndPortTextsTakeTheirDecimalPrefix) {
    sim_.line->With(1, [&](vktm::sim::Terminal& t) { t.AddTrade(Trade(100044, 1, 100)); });
    DbParams params = db_.params;
    params.manager = " 1000 machines";
    params.port = "2nd";
    EXPECT_EQ(Run(Day(2024, 1, 15), Day(2024, 1, 15), params), 1);
    EXPECT_EQ(db_.Value("SELECT EQUIPMENTNO FROM TradeList"), "502");
    db_.Exec("DELETE FROM TradeList");
    params.port = "none";  // 0: no equipment row
    EXPECT_EQ(Run(Day(2024, 1, 15), Day(2024, 1, 15), params), 0);
    EXPECT_EQ(log_.lines[0], "在指定的管理机、指定的串口号上未找到对应的设备编号。");
}

// Only the number of lines is checked, not the driver's text.
TEST_P(RecollectIntoDatabase, AConnectionThatCannotOpenEndsTheRunWithItsText) {
    DbParams params = db_.params;
    params.database = GetParam() == Kind::Sqlite ? "/nonexistent/cards.db" : "no_such_db";
    EXPECT_EQ(Run(Day(2024, 1, 15), Day(2024, 1, 15), params), 0);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_FALSE(log_.lines[0].empty());
}

TEST_P(RecollectIntoDatabase, ASilentTerminalEndsTheRunWithTheCollectFailure) {
    // A silence fault added for terminal 1.
    sim_.line->AddFault(
        1, vktm::sim::FaultRule{0x6A, vktm::sim::Fault{vktm::sim::FaultKind::Silence, {}}, -1});
    EXPECT_EQ(Run(Day(2024, 1, 15), Day(2024, 1, 15), db_.params), 0);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{
                              "采集交易记录失败！",
                              "重采入库结束：成功入库 0 条，已在库中 0 条，未入库 0 条。"}));
}

INSTANTIATE_TEST_SUITE_P(Db, RecollectIntoDatabase, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         KindName);

}  // namespace
}  // namespace dbflows

namespace dbflows {
namespace {

// Stops the cluster right after the `after`-th record was booked.
class StopsTheDatabase : public LogSink {
  public:
    // A log sink that counts success lines and stops the cluster at the after-th one.
    StopsTheDatabase(dbtest::PostgresCluster& cluster, std::string connection, int after)
        : cluster_(cluster), connection_(std::move(connection)), after_(after) {}
    void Append(std::string_view line) override {
        lines.emplace_back(line);
        // booked_ keeps rising past after_, so Stop runs only once.
        if (line == "成功入库" && ++booked_ == after_) {
            dbtest::Exec(connection_, "CHECKPOINT");  // what was committed stays committed
            cluster_.Stop();
        }
    }
    std::vector<std::string> lines;

  private:
    dbtest::PostgresCluster& cluster_;
    std::string connection_;
    int after_;
    int booked_ = 0;
};

// Five trades, serials 1 to 5 with 1.00 to 5.00. The third fails, and the fourth and fifth are
// never reached.
TEST(RecollectIntoAStoppedDatabase, EndsWithOneClearLineAndLeavesBookedRecordsWhole) {
    ScratchErrorLog errors;
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    dbtest::PostgresCluster cluster;
    cluster.CreateDatabase("cards", std::string(VKTM_SCHEMA_DIR) + "/postgresql.sql");
    const std::string connection = cluster.ConnectionString("cards");
    dbtest::AddEquipment(connection, 501, 1);
    dbtest::AddAccount(connection, 1, 100044);
    SimConverter sim;
    sim.line->With(1, [&](vktm::sim::Terminal& t) {
        for (uint16_t serial = 1; serial <= 5; ++serial)
            t.AddTrade(Trade(100044, serial, 100 * serial));
    });
    StopsTheDatabase log(cluster, connection, 2);
    KeptMessages messages;
    LinkSession session;
    CDatabasePresenter page(sim, log, messages, session);
    page.RunLinked([&] { return page.QueryState(1); });
    log.lines.clear();
    const DbParams params{cluster.SocketFolder(), cluster.User(), "", "cards", "1000", "1"};

    EXPECT_EQ(page.RecollectIntoDatabase(Day(2024, 1, 15), Day(2024, 1, 15), params), 0);
    // The equipment lookup of the third record meets the stopped server and ends the run
    // with the driver's description.
    ASSERT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(log.lines[0], "成功入库");
    EXPECT_EQ(log.lines[1], "成功入库");
    EXPECT_FALSE(log.lines[2].empty());
    EXPECT_EQ(log.lines[2], LastError::Text());
    EXPECT_EQ(log.lines[3], "重采入库结束：成功入库 2 条，已在库中 0 条，未入库 1 条。");
    // The error log names the equipment query that met the stopped server.
    EXPECT_NE(errors.Text().find("SQL = SELECT EQUINO FROM Equipment"), std::string::npos);

    // Restarted only to read back what was committed: 50000 − 100 cents gives 499.00 and 50000 −
    // 200 gives 498.00.
    cluster.Start();
    EXPECT_EQ(dbtest::Rows(connection,
                           "SELECT STREAMNUM, TRADESUM, LEFTSUM FROM TradeList "
                           "ORDER BY STREAMNUM"),
              (std::vector<dbtest::Row>{{"1", "1.00", "499.00"}, {"2", "2.00", "498.00"}}));
}

}  // namespace
}  // namespace dbflows
