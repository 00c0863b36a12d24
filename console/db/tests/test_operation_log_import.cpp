// The operation-log import from the Jet fixtures: selection, unknown cards, the booking of
// each entry as a whole, re-import and a file with another password.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "card_db.h"
#include "database_presenter.h"
#include "db_flow_fixture.h"
#include "db_test_support.h"
#include "last_error.h"
#include "sim_converter.h"

namespace dbflows {
namespace {

// Path of a Jet file in the fixtures' oplog folder.
std::string Fixture(const char* name) {
    return std::string(VKTM_FIXTURES_DIR) + "/oplog/" + name;
}

// The line logged for the log entry whose card has no account.
const std::string kNotFound = "未找到此用户";

// Runs on SQLite and on Postgres. The constructor seeds four accounts, with 999999 marked DESTROY
// = 1, and four TradeList_Temp rows with SUBFLAG 0, two of them for account 1.
class OperationLogImport : public DbFlowTest {
  protected:
    OperationLogImport() {
        for (const char* row : {"(1, 123456, 0, 100.00)", "(2, 123457, 0, 0)",
                                "(3, 123458, 0, 5.00)", "(4, 999999, 1, 0)"})
            db_.Exec(
                std::string("INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES ") +
                row);
        for (const char* row : {"(1, 0)", "(1, 0)", "(2, 0)", "(3, 0)"})
            db_.Exec(std::string("INSERT INTO TradeList_Temp (ACCOUNTNO, SUBFLAG) VALUES ") + row);
    }

    // Clears every sink first, so each call's expectations see only that call's output.
    int Import(const char* file) {
        log_.lines.clear();
        messages_.shown.clear();
        messages_.icons.clear();
        return page_.ImportOperationLog(Fixture(file), db_.params);
    }
    // The indices {1, 6} pick TRADESUM and LEFTSUM, the money columns, so they compare as texts
    // such as "20.50".
    std::vector<dbtest::Row> Trades() const {
        return db_.MoneyRows(
            "SELECT ACCOUNTNO, TRADESUM, EQUIPMENTNO, STREAMNUM, TRADETYPE, OPERATOR, LEFTSUM, "
            "CARDTIMES FROM TradeList ORDER BY ACCOUNTNO",
            {1, 6});
    }
    std::vector<dbtest::Row> Balances() const {
        return db_.MoneyRows("SELECT NUM, LEFTSUM FROM AccountInfo ORDER BY NUM", {1});
    }
};

// Account 1: 100.00 raised by 20.50 gives 120.50 in kRaised. Account 3: 5.00 + 0.10 gives 5.10 in
// kRaised, while its trade row holds 0.10 + 9.90 = 10.00. Accounts 2 and 4 keep their balances.
const std::vector<dbtest::Row> kBooked{{"1", "20.50", "1000", "1", "2", "0", "120.50", "7"},
                                       {"3", "0.10", "1000", "1", "2", "0", "10.00", "12"}};
const std::vector<dbtest::Row> kRaised{
    {"1", "120.50"}, {"2", "0.00"}, {"3", "5.10"}, {"4", "0.00"}};

TEST_P(OperationLogImport, SelectedEntriesAreBookedAndTheUnknownCardIsSaid) {
    EXPECT_EQ(Import("oplog-basic.mdb"), 0);  // the unknown card's entry is left out
    EXPECT_EQ(log_.lines, (std::vector<std::string>{
                              kNotFound, "导入结束：成功入库 2 条，已在库中 0 条，未入库 1 条。"}));
    EXPECT_EQ(messages_.shown, std::vector<std::string>{"成功"});
    EXPECT_EQ(messages_.icons, std::vector<MessageIcon>{MessageIcon::Information});
    // The trade row's balance is str3 + str4; the account is raised by str3 alone.
    EXPECT_EQ(Trades(), kBooked);
    EXPECT_EQ(Balances(), kRaised);
    const auto times = db_.Rows("SELECT DATETIME FROM TradeList ORDER BY ACCOUNTNO");
    ASSERT_EQ(times.size(), 2u);
    EXPECT_EQ(times[0][0].value_or("").substr(0, 19), "2024-03-01 08:30:00");
    EXPECT_EQ(times[1][0].value_or("").substr(0, 19), "2024-03-02 17:45:05");
    // Every TradeList_Temp row of a booked account goes to SUBFLAG 1, both rows of account 1
    // included. Account 2 has no booked entry and keeps 0.
    EXPECT_EQ(db_.Rows("SELECT ACCOUNTNO, SUBFLAG FROM TradeList_Temp ORDER BY ACCOUNTNO, SUBFLAG"),
              (std::vector<dbtest::Row>{{"1", "1"}, {"1", "1"}, {"2", "0"}, {"3", "1"}}));

    // Again: nothing is booked twice.
    EXPECT_EQ(Import("oplog-basic.mdb"), 0);
    // Four lines: the already-booked reports, the unknown card and the summary. Only the first
    // report is checked by content. The summary moves both entries from booked to already in the
    // database.
    ASSERT_EQ(log_.lines.size(), 4u);
    EXPECT_NE(log_.lines[0].find("123456"), std::string::npos);
    EXPECT_NE(log_.lines[0].find("已经入库"), std::string::npos);
    EXPECT_EQ(log_.lines[1], kNotFound);
    EXPECT_EQ(log_.lines[3], "导入结束：成功入库 0 条，已在库中 2 条，未入库 1 条。");
    EXPECT_EQ(Trades(), kBooked);
    EXPECT_EQ(Balances(), kRaised);
}

// A trigger makes any update of account 3 fail: SQLite raises in the trigger body, while Postgres
// needs a plpgsql function called by a row trigger.
TEST_P(OperationLogImport, AFailingEntryStopsTheImportAndIsBookedNotAtAll) {
    if (GetParam() == Kind::Sqlite) {
        db_.Exec(
            "CREATE TRIGGER frozen BEFORE UPDATE ON AccountInfo WHEN NEW.NUM = 3 "
            "BEGIN SELECT RAISE(ABORT, 'account 3 is frozen'); END");
    } else {
        db_.Exec(
            "CREATE FUNCTION frozen() RETURNS trigger AS $$ BEGIN "
            "RAISE EXCEPTION 'account 3 is frozen'; END $$ LANGUAGE plpgsql");
        db_.Exec(
            "CREATE TRIGGER frozen BEFORE UPDATE ON AccountInfo FOR EACH ROW "
            "WHEN (NEW.NUM = 3) EXECUTE FUNCTION frozen()");
    }
    // Account 1's entry, booked before the failure, stays. Account 3's trade row, its SUBFLAG and
    // its balance are all untouched, so each entry is booked as one unit.
    EXPECT_EQ(Import("oplog-basic.mdb"), 0);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_NE(messages_.shown[0].find("account 3 is frozen"), std::string::npos)
        << messages_.shown[0];
    EXPECT_EQ(messages_.icons[0], MessageIcon::Exclamation);
    EXPECT_EQ(Trades(), std::vector<dbtest::Row>{kBooked[0]});
    EXPECT_EQ(db_.Value("SELECT SUBFLAG FROM TradeList_Temp WHERE ACCOUNTNO = 3"), "0");
    EXPECT_EQ(Balances()[2], (dbtest::Row{"3", "5.00"}));
}

// A copy of oplog-basic.mdb with one text value (UTF-16 in the file) changed in place to
// another of the same length.
std::string Changed(const std::filesystem::path& folder, const std::u16string& from,
                    const std::u16string& to) {
    // Reads the whole fixture into memory.
    std::ifstream in(Fixture("oplog-basic.mdb"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The UTF-16 code units as raw bytes in host order, which match the file's little-endian text
    // on a little-endian host.
    const std::string a(reinterpret_cast<const char*>(from.data()), from.size() * 2);
    const std::string b(reinterpret_cast<const char*>(to.data()), to.size() * 2);
    const size_t at = bytes.find(a);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
        bytes.replace(at, b.size(), b);
    const std::filesystem::path out = folder / "changed.mdb";
    // Every case rewrites the same changed.mdb in the scratch folder.
    std::ofstream(out, std::ios::binary) << bytes;
    return out.string();
}

struct Unbookable {
    const char* name;
    std::u16string from, to;  // in the file, same length
    const char* line;         // what the import says of the entry
};

// Such a value used to wrap (a negative card read as a large one credited another card) or to
// be booked as 0.00; the entry is refused by name and the rest of the log is booked.
TEST_P(OperationLogImport, ValuesBeyondTheColumnsAreRefusedByName) {
    // Each case changes one value of account 3's entry. For the card, the leading blank becomes
    // '-', so the length stays the same.
    const Unbookable cases[] = {
        {"negative card", u" 123458", u"-123458",
         "操作记录（卡号 -123458，2024-03-02 17:45:05）不入库：卡号超出范围。"},
        {"amount", u"0.10", u"1e99",
         "操作记录（卡号 123458，2024-03-02 17:45:05）不入库：金额超出范围。"},
        {"balance", u"9.90", u"9e99",
         "操作记录（卡号 123458，2024-03-02 17:45:05）不入库：余额超出范围。"},
    };
    for (const Unbookable& c : cases) {
        SCOPED_TRACE(c.name);
        // Trades are removed so each case starts from none. Balances are not reset; account 3's is
        // checked once after the loop.
        db_.Exec("DELETE FROM TradeList");
        log_.lines.clear();
        messages_.shown.clear();
        EXPECT_EQ(page_.ImportOperationLog(Changed(errors_.Folder(), c.from, c.to), db_.params), 0);
        // One booked (account 1) and two not booked: the unknown card and the refused entry.
        EXPECT_EQ(log_.lines,
                  (std::vector<std::string>{
                      kNotFound, c.line, "导入结束：成功入库 1 条，已在库中 0 条，未入库 2 条。"}));
        EXPECT_EQ(messages_.shown, std::vector<std::string>{"成功"});
        EXPECT_EQ(Trades(), std::vector<dbtest::Row>{kBooked[0]});
    }
    // Still 5.00 after all three cases, so a refused entry never raises its account.
    EXPECT_EQ(Balances()[2], (dbtest::Row{"3", "5.00"}));
}

// SQLite checks every constraint when the statement runs, never at commit.
class OperationLogImportOnPostgres : public OperationLogImport {};

// A commit that fails has rolled back already: the error log holds that failure alone.
TEST_P(OperationLogImportOnPostgres, AFailedCommitIsOneEntryOfTheErrorLog) {
    // A deferred constraint trigger fires only at commit, so the update itself succeeds and the
    // failure comes from the commit.
    db_.Exec(
        "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN RAISE EXCEPTION 'refused at "
        "commit'; END $$ LANGUAGE plpgsql");
    db_.Exec(
        "CREATE CONSTRAINT TRIGGER at_commit AFTER UPDATE ON AccountInfo DEFERRABLE INITIALLY "
        "DEFERRED FOR EACH ROW EXECUTE FUNCTION refuse()");
    EXPECT_EQ(Import("oplog-basic.mdb"), 0);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_NE(messages_.shown[0].find("refused at commit"), std::string::npos);
    const std::string log = errors_.Text();
    EXPECT_EQ(log.find("No transaction"), std::string::npos) << log;
    size_t entries = 0;
    // Counts the entries by their ";函数名：" marker, restarting the search one byte past each match.
    for (size_t at = log.find(";函数名："); at != std::string::npos;
         at = log.find(";函数名：", at + 1))
        ++entries;
    EXPECT_EQ(entries, 1u) << log;
    // The failed commit leaves no trade row behind.
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

// Returns 1 with an all-zero summary and the success message.
TEST_P(OperationLogImport, NoSelectedRowsIsASuccessThatWritesNothing) {
    EXPECT_EQ(Import("oplog-none-selected.mdb"), 1);
    EXPECT_EQ(log_.lines,
              std::vector<std::string>{"导入结束：成功入库 0 条，已在库中 0 条，未入库 0 条。"});
    EXPECT_EQ(messages_.shown, std::vector<std::string>{"成功"});
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

// The message shown is exactly the last recorded error text.
TEST_P(OperationLogImport, AFileWithAnotherPasswordIsRefused) {
    EXPECT_EQ(Import("oplog-other-password.mdb"), 0);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_EQ(messages_.shown[0], LastError::Text());
    EXPECT_EQ(messages_.shown[0].find("plinthaven"), std::string::npos);
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

// VKTM_OPLOG_PASSWORD sets the password used to open the file; with it, the other fixture books
// the same entries as oplog-basic.mdb. It is unset again before the checks, so later tests use the
// default.
TEST_P(OperationLogImport, ThePasswordIsASetting) {
    setenv("VKTM_OPLOG_PASSWORD", "not-the-one", 1);
    EXPECT_EQ(Import("oplog-other-password.mdb"), 0);  // the unknown card's entry
    unsetenv("VKTM_OPLOG_PASSWORD");
    EXPECT_EQ(Trades(), kBooked);
}

// A manager text that is not a number is refused with a message naming 管理机编号 before any statement
// runs, so TradeList keeps all its rows.
TEST_P(OperationLogImport, AManagerTextThatIsNoNumberFailsBeforeBooking) {
    DbParams params = db_.params;
    params.manager = "1000); DROP TABLE TradeList; --";
    EXPECT_EQ(page_.ImportOperationLog(Fixture("oplog-basic.mdb"), params), 0);
    ASSERT_EQ(messages_.shown.size(), 1u);
    EXPECT_NE(messages_.shown[0].find("管理机编号"), std::string::npos);
    EXPECT_EQ(db_.Value("SELECT COUNT(*) FROM TradeList"), "0");
}

// std::nullopt stands for a cancelled file choice: the call returns 1 and shows nothing.
TEST_P(OperationLogImport, CancelDoesNothing) {
    EXPECT_EQ(page_.ImportOperationLog(std::nullopt, db_.params), 1);
    EXPECT_TRUE(messages_.shown.empty());
    EXPECT_TRUE(log_.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Db, OperationLogImport, ::testing::Values(Kind::Sqlite, Kind::Postgres),
                         KindName);
// The deferred-commit case exists only for Postgres.
INSTANTIATE_TEST_SUITE_P(Db, OperationLogImportOnPostgres, ::testing::Values(Kind::Postgres),
                         KindName);

}  // namespace
}  // namespace dbflows
