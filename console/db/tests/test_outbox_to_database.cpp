// The outbox booked into a real database: each line's record decoded and booked on the lookup
// values its line carries, or on the parameters' for a line without them.
#include "card_db.h"
#include "db_test_support.h"
#include "error_trade_line_text.h"
#include "kept_records.h"
#include "outbox_to_database.h"
#include "test_locale.h"

namespace dbflows {
namespace {

class OutboxToDatabase : public ::testing::TestWithParam<Kind> {
  protected:
    OutboxToDatabase() : db_(GetParam()) {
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
};

// The drain books each line on its own lookup values, and a line without them (older, or made
// by hand) on the parameters': records of terminal 1 on port 2 and on port 1 of the same
// manager are two equipment rows. A record with no row moves to the refused file.
TEST_P(OutboxToDatabase, BooksEachLineUnderItsOwnEquipmentNumber) {
    TradeOutbox outbox(outbox_), refused(refused_);
    const auto onPort1 = Bytes(vktm::sim::MakeTradeRecord(Trade(100044, 1)));
    const auto withoutValues = Bytes(vktm::sim::MakeTradeRecord(Trade(100044, 2)));
    const auto noRow = Bytes(vktm::sim::MakeTradeRecord(Trade(100044, 3, 9)));
    ASSERT_FALSE(outbox.Append(onPort1, "数据库无法连接", LineLookup{1000, 1}));
    ASSERT_FALSE(outbox.Append(withoutValues, "数据库无法连接"));
    ASSERT_FALSE(outbox.Append(noRow, "数据库无法连接", LineLookup{1000, 2}));
    DbParams params = db_.params;
    params.port = "2";
    const DrainResult result = DrainOutboxIntoDatabase(params, outbox, refused);
    EXPECT_FALSE(result.failure);
    EXPECT_FALSE(result.databaseFailure);
    EXPECT_EQ(result.counts.booked, 2);
    EXPECT_EQ(result.counts.refused, 1);
    EXPECT_EQ(result.counts.kept, 0);
    EXPECT_EQ(Booked(), (std::vector<dbtest::Row>{{"1", "501"}, {"2", "502"}}));
    EXPECT_EQ(FileLines(outbox_), std::vector<std::string>{});
    EXPECT_EQ(FileLines(refused_), std::vector<std::string>{ErrorTradeLineText(
                                       noRow, "在指定的管理机、指定的串口号上未找到对应的设备编号",
                                       LineLookup{1000, 2})});
}

// An empty outbox needs no database: a drain with the database down has nothing to say.
TEST_P(OutboxToDatabase, AnEmptyOutboxAsksNoDatabase) {
    DbParams params = db_.params;
    params.database = GetParam() == Kind::Sqlite ? "/nonexistent/cards.db" : "no_such_db";
    const DrainResult result =
        DrainOutboxIntoDatabase(params, TradeOutbox(outbox_), TradeOutbox(refused_));
    EXPECT_FALSE(result.failure);
    EXPECT_FALSE(result.databaseFailure);
}

INSTANTIATE_TEST_SUITE_P(Db, OutboxToDatabase, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         KindName);

}  // namespace
}  // namespace dbflows
