// One record booked against a real database: what the outcome says for each way a booking
// ends, the record's fault told from the database's.
#include "card_db.h"
#include "db_test_support.h"
#include "runtime/datetime.h"
#include "trade_booking.h"

namespace dbflows {
namespace {

using Ends = BookingOutcome::Kind;
using Reason = BookingOutcome::Reason;

// Builds a sound trade record unless `status` is nonzero. The serial also sets the seconds of the
// trade time and the card serial (40 + serial). For example, serial 1 gives second 1 and card
// serial 41, so records with different serials differ in time and card serial as well as number.
// The same arguments give the same record again.
ComPtr<ITradeRecord> Record(ULONG card, LONG serial, LONG terminal = 1, LONG status = 0) {
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    SYSTEMTIME st{2024, 1, 0, 15, 10, 20, static_cast<WORD>(serial), 0};
    DATE time = 0;
    SystemTimeToVariantTime(&st, &time);
    record.Call(&ITradeRecord::put_CardNumber, card);
    record.Call(&ITradeRecord::put_TerminalNumber, terminal);
    record.Call(&ITradeRecord::put_TradeType, LONG{1});
    record.Call(&ITradeRecord::put_Amount, CY{10000});
    record.Call(&ITradeRecord::put_Balance, CY{490000});
    record.Call(&ITradeRecord::put_TradeTime, time);
    record.Call(&ITradeRecord::put_SerialNumber, serial);
    record.Call(&ITradeRecord::put_CardSerial, static_cast<ULONG>(40 + serial));
    record.Call(&ITradeRecord::put_RecordStatus, status);
    return record;
}

// A store and its opened connection, with the lookup of the line's records.
struct Booking {
    // The connection opens once here. When it fails, `opened` stays false and `database` keeps the
    // error code that the unreachable-database test reads.
    explicit Booking(const DbParams& params) {
        store = ComPtr<ITradeStore>::Create(CLSID_TradeStore);
        opened = OpenBookingConnection(store, database, params);
    }
    // Each call builds a new lookup for line "1000"/"1" that asks the database every time. A
    // booking made this way therefore meets a lost connection at the lookup step, not at the
    // store.
    BookingOutcome Book(const ComPtr<ITradeRecord>& record) {
        EquipmentLookup equipment(database, EquipmentLookup::OnLine("1000", "1"),
                                  EquipmentLookup::Answers::AskedEachTime);
        return BookTrade(store, equipment, record);
    }
    ComPtr<ITradeStore> store;
    CADODatabase database;
    bool opened = false;
};

class BookTradeCases : public ::testing::TestWithParam<dbflows::Kind> {
  protected:
    // Equipment 501 serves terminal 1, so a record from terminal 9 finds no equipment row. Card
    // 100046 gets an account but is marked DESTROY = 1, and the cases expect it to be refused as
    // NoAccount, the same as a card with no account.
    BookTradeCases() : db_(GetParam()) {
        dbtest::AddEquipment(db_.Connection(), 501, 1);
        dbtest::AddAccount(db_.Connection(), 1, 100044);
        dbtest::AddAccount(db_.Connection(), 2, 100046);
        db_.Exec("UPDATE AccountInfo SET DESTROY = 1 WHERE CARDNO = 100046");
    }
    ScratchErrorLog errors_;
    CardDb db_;
};

// The cases share one connection and run in order. The second repeats the first record, so it
// meets the row the first one wrote. Every other case is refused, so TradeList ends with a single
// row, booked with equipment 501.
TEST_P(BookTradeCases, EachEndOfABookingHasItsOutcome) {
    Booking booking(db_.params);
    ASSERT_TRUE(booking.opened);
    const struct {
        const char* what;
        ComPtr<ITradeRecord> record;
        Ends kind;
        Reason reason;
    } cases[] = {
        {"a sound record", Record(100044, 1), Ends::Booked, Reason::None},
        {"the same record again", Record(100044, 1), Ends::AlreadyBooked, Reason::None},
        {"no equipment row", Record(100044, 2, 9), Ends::Refused, Reason::NoEquipment},
        {"a card without an account", Record(555, 3), Ends::Refused, Reason::NoAccount},
        {"a closed account", Record(100046, 4), Ends::Refused, Reason::NoAccount},
        {"a damaged record", Record(100044, 5, 1, 1), Ends::Refused, Reason::Damaged},
    };
    for (const auto& c : cases) {
        const BookingOutcome outcome = booking.Book(c.record);
        EXPECT_EQ(outcome.kind, c.kind) << c.what;
        EXPECT_EQ(outcome.reason, c.reason) << c.what << ": " << outcome.text;
    }
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "1");
    EXPECT_EQ(db_.Value("SELECT EQUIPMENTNO FROM TradeList"), "501");
}

// 4294967797 is 501 + 2^32, so cutting it to 32 bits would give back the genuine number 501. The
// booking must refuse with OutOfRange instead and write no row.
TEST_P(BookTradeCases, AnEquipmentNumberNoRecordCanCarryRefusesTheRecord) {
    // Only SQLite keeps a number wider than the column's 32 bits.
    if (GetParam() != dbflows::Kind::Sqlite)
        GTEST_SKIP() << "PostgreSQL's integer column holds no such number";
    db_.Exec("UPDATE Equipment SET EQUINO = 4294967797 WHERE EQUINO = 501");
    Booking booking(db_.params);
    ASSERT_TRUE(booking.opened);
    const BookingOutcome outcome = booking.Book(Record(100044, 1));
    EXPECT_EQ(outcome.kind, Ends::Refused) << outcome.text;
    EXPECT_EQ(outcome.reason, Reason::OutOfRange) << outcome.text;
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

// FailureKind and FailureReason read the connection's last error code alone, since no booking is
// ever made through the failed connection.
TEST_P(BookTradeCases, ADatabaseThatCannotBeReachedIsADatabaseFailure) {
    DbParams params = db_.params;
    params.database = GetParam() == dbflows::Kind::Sqlite ? "/nonexistent/cards.db" : "no_such_db";
    Booking booking(params);
    EXPECT_FALSE(booking.opened);
    EXPECT_EQ(FailureKind(booking.database.GetLastErrorCode()), Ends::DatabaseFailed);
    EXPECT_EQ(FailureReason(booking.database.GetLastErrorCode()), Reason::Unreachable);
}

// Each BookTradeCases test runs once on SQLite and once on PostgreSQL, with names made by
// KindName.
INSTANTIATE_TEST_SUITE_P(Db, BookTradeCases,
                         ::testing::Values(dbflows::Kind::Sqlite, dbflows::Kind::Postgres),
                         KindName);

// Uses its own PostgreSQL cluster and ODBC setup, because the test stops the server partway
// through.
TEST(BookTradeOnAStoppedServer, IsADatabaseFailureAtTheLookupAndAtTheStore) {
    ScratchErrorLog errors;
    dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
    dbtest::PostgresCluster cluster;
    cluster.CreateDatabase("cards", std::string(VKTM_SCHEMA_DIR) + "/postgresql.sql");
    const std::string connection = cluster.ConnectionString("cards");
    dbtest::AddEquipment(connection, 501, 1);
    dbtest::AddAccount(connection, 1, 100044);
    const DbParams params{cluster.SocketFolder(), cluster.User(), "", "cards", "1000", "1"};
    Booking booking(params);
    ASSERT_TRUE(booking.opened);
    // The lookup remembers its answer, so that the next booking meets the stop at the store.
    EquipmentLookup equipment(booking.database, EquipmentLookup::OnLine("1000", "1"),
                              EquipmentLookup::Answers::Remembered);
    // This booking runs with the server up, so it must succeed, and it leaves the line's answer
    // held in the Remembered lookup.
    ASSERT_EQ(BookTrade(booking.store, equipment, Record(100044, 1)).kind, Ends::Booked);

    cluster.Stop();
    // The Remembered lookup needs no query, so the stopped server is first met at the store, where
    // the outcome is ConnectionLost.
    const BookingOutcome atStore = BookTrade(booking.store, equipment, Record(100044, 2));
    EXPECT_EQ(atStore.kind, Ends::DatabaseFailed) << atStore.text;
    EXPECT_EQ(atStore.step, BookingOutcome::Step::Store);
    EXPECT_EQ(atStore.reason, Reason::ConnectionLost) << atStore.text;
    // Book builds a lookup that asks each time, so this failure comes at the lookup step, before
    // the store is reached.
    const BookingOutcome atLookup = booking.Book(Record(100044, 3));
    EXPECT_EQ(atLookup.kind, Ends::DatabaseFailed) << atLookup.text;
    EXPECT_EQ(atLookup.step, BookingOutcome::Step::Lookup);
    EXPECT_FALSE(atLookup.text.empty());
}

}  // namespace
}  // namespace dbflows
