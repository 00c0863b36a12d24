// A second row under a unique key is told apart from every other failure, on each server: the
// bookings rely on it when another console booked the same trade a moment earlier.
#include "ado_database.h"
#include "card_db.h"
#include "db_test_support.h"

namespace dbflows {
namespace {

class UniqueKey : public ::testing::TestWithParam<Kind> {
  protected:
    ScratchErrorLog errors_;
    CardDb db_{GetParam()};
};

TEST_P(UniqueKey, ADuplicateIsAnIntegrityViolationAndOtherFailuresAreNot) {
    CADODatabase database;
    ASSERT_TRUE(database.Open(db_.Connection()));
    const std::string trade =
        "INSERT INTO TradeList (CARDNO, CARDSERIAL, DATETIME, TERMINALNO, STREAMNUM) VALUES "
        "(100044, 9, '2024-01-15 10:20:30', 1, 7)";
    ASSERT_TRUE(database.Execute(trade));
    EXPECT_FALSE(database.Execute(trade));
    EXPECT_EQ(database.GetLastErrorCode(), DB_E_INTEGRITYVIOLATION);

    const std::string goods =
        "INSERT INTO TradeGoods (TERMINALNO, STREAMNUM, RAWDATA, ENTRYNO) VALUES (1, 7, 'AB', 1)";
    ASSERT_TRUE(database.Execute(goods));
    EXPECT_FALSE(database.Execute(goods));
    EXPECT_EQ(database.GetLastErrorCode(), DB_E_INTEGRITYVIOLATION);

    // Rows other programs write leave the key's columns NULL and never collide.
    const std::string foreign =
        "INSERT INTO TradeList (DATETIME, STREAMNUM) VALUES ('2024-01-15 "
        "10:20:30', 1)";
    EXPECT_TRUE(database.Execute(foreign));
    EXPECT_TRUE(database.Execute(foreign));

    EXPECT_FALSE(database.Execute("INSERT INTO AccountInfo (NUM, DESTROY) VALUES (1, NULL)"));
    EXPECT_NE(database.GetLastErrorCode(), DB_E_INTEGRITYVIOLATION);
    EXPECT_NE(database.GetLastErrorCode(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Db, UniqueKey, ::testing::Values(Kind::Sqlite, Kind::Postgres), KindName);

}  // namespace
}  // namespace dbflows
