// The database pages against a SQLite card-system database through the database flows.
#include <QDateTimeEdit>

#include "dbtest/db_fixture.h"
#include "gui_fixture.h"
#include "sim/trade_record.h"

namespace uitest {
namespace {

// Fixture with one terminal at address 1 under 管理机 1000 and one card, 100044, in a SQLite card
// database that every test here books into.
class DatabasePages : public WindowTest {
  protected:
    void SetUp() override {
        // Set before WindowTest::SetUp builds the window, so the error log lies next to the test's
        // database file and not in a shared place.
        setenv("VKTM_ERROR_LOG", (db_.File().parent_path() / "ErrorLog.txt").c_str(), 1);
        WindowTest::SetUp();
        // Manager 1000 is the number the 读错误记录 page is expected to show by default.
        dbtest::Exec(
            db_.ConnectionString(),
            "INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (501, 1, 1000, 1)");
        // The card number BookableTrade is given below, so those trades find an account and can be
        // booked.
        dbtest::Exec(
            db_.ConnectionString(),
            "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (1, 100044, 0, 0)");
    }
    // COUNT(*) yields one row of one field, which is read here as text.
    std::string Count() const {
        return *dbtest::Rows(db_.ConnectionString(), "SELECT COUNT(*) FROM TradeList")[0][0];
    }
    QString DbFile() const { return QString::fromStdString(db_.Database()); }

    // Declared before db_, so by C++ member order it is built before the database and destroyed
    // after it.
    dbtest::PrivateOdbc odbc_{dbtest::OdbcDriver::Sqlite};
    dbtest::SqliteCardDb db_{std::string(VKTM_SCHEMA_DIR) + "/sqlite.sql"};
};

TEST_F(DatabasePages, TradePageRecollectsIntoTheDatabaseWithTheDialogsParameters) {
    line_->With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 1)); });
    QWidget* page = Tab("交易记录");
    // Queued before the click that opens the dialog, because the modal dialog's own event loop is
    // where the zero-delay timer then runs and fills it in.
    OnNextDialog([this](CDbParamsDlg& d) {
        Find<QLineEdit>(&d, 1015)->setText(DbFile());
        Find<QAbstractButton>(&d, 1)->click();
    });
    Find<QAbstractButton>(page, 1027)->click();
    Find<QDateTimeEdit>(page, 1023)->setDate(QDate(2024, 1, 15));
    Find<QDateTimeEdit>(page, 1024)->setDate(QDate(2024, 1, 15));
    // The poll's reply is the first line of the expected log below, ahead of the recollection's
    // lines.
    PollState();
    Press(page, 1017);
    EXPECT_EQ(Log(), Lines({"错误码：0x00\t请求码：0x00", "成功入库", "采集完毕！",
                            "重采入库结束：成功入库 1 条，已在库中 0 条，未入库 0 条。"}));
    EXPECT_EQ(Count(), "1");
}

TEST_F(DatabasePages, ErrorTradePageListsAndImports) {
    const std::string line = ErrorTradeLine(BookableTrade(100044, 3));
    const std::string path = WriteFile("errors.txt", Bytes(line.begin(), line.end()));
    QWidget* page = Tab("读错误记录");
    EXPECT_EQ(Find<QLineEdit>(page, 1012)->text(), "(local)");
    EXPECT_EQ(Find<QLineEdit>(page, 1019)->text(), "1000");
    EXPECT_TRUE(Find<QLineEdit>(page, 1020)->isHidden());
    SetText(page, 1015, DbFile());
    // Importing before any file is listed logs nothing and books nothing.
    Press(page, 1011);  // no file chosen yet: nothing happens
    EXPECT_EQ(Log(), "");
    chooser_.Answer({QString::fromStdString(path)});
    Press(page, 1010);
    EXPECT_EQ(chooser_.requests.back().title, "导入");
    EXPECT_EQ(chooser_.requests.back().filter, "数据文件(*.txt)|*.txt||");
    EXPECT_NE(Log().find("100044\t1\t\t0x01\t\t15.23"), std::string::npos) << Log();
    // Cleared so that the import's log is compared on its own, without the listing's lines.
    window_->LogBox()->clear();
    Press(page, 1011);
    EXPECT_EQ(
        Log(),
        Lines(
            {line + "成功入库",
             "导入结束：成功入库 1 条，已在库中 0 条，未入库 0 条，跳过 0 行（不含交易记录）。"}));
    EXPECT_EQ(Count(), "1");
    EXPECT_TRUE(boxes_.shown.isEmpty());
}

TEST_F(DatabasePages, OperationLogPageShowsItsMessageBoxes) {
    dbtest::Exec(
        db_.ConnectionString(),
        "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (2, 123456, 0, 0)");
    QWidget* page = Tab("操作日志入库");
    EXPECT_EQ(Find<QLineEdit>(page, 1012)->text(), "127.0.0.1");
    SetText(page, 1015, DbFile());
    // No chooser answer is queued, so the file request returns none and no box is shown.
    Press(page, 1018);  // cancelled: nothing done
    EXPECT_TRUE(boxes_.shown.isEmpty());
    chooser_.Answer({QString(VKTM_FIXTURES_DIR) + "/oplog/oplog-basic.mdb"});
    Press(page, 1018);
    EXPECT_EQ(chooser_.requests.back().filter, "日志文件(*.mdb)|*.mdb||");
    EXPECT_EQ(chooser_.requests.back().defaultExtension, "log.mdb");
    // The fixture log holds three records: two name no known user and one is booked with the
    // account added above.
    EXPECT_EQ(Log(), Lines({"未找到此用户", "未找到此用户",
                            "导入结束：成功入库 1 条，已在库中 0 条，未入库 2 条。"}));
    EXPECT_EQ(boxes_.shown, QStringList{"成功"});
}

// A path typed into 管理机编号 is refused on the page, naming the field, before any file is
// asked for or any connection made.
TEST_F(DatabasePages, AManagerNumberThatIsNoNumberIsRefusedBeforeAnythingRuns) {
    // The manager field 1019 gets a file path; the refusal comes before the chooser is asked, so
    // the request count stays the same.
    const std::string line = ErrorTradeLine(BookableTrade(100044, 3));
    const std::string path = WriteFile("errors.txt", Bytes(line.begin(), line.end()));
    const size_t requests = chooser_.requests.size();
    QWidget* oplog = Tab("操作日志入库");
    SetText(oplog, 1015, DbFile());
    SetText(oplog, 1019, DbFile());
    Press(oplog, 1018);
    EXPECT_EQ(Log(), Lines({"管理机编号不是数字：" + DbFile().toStdString()}));
    EXPECT_EQ(chooser_.requests.size(), requests);

    window_->LogBox()->clear();
    QWidget* errors = Tab("读错误记录");
    SetText(errors, 1015, DbFile());
    chooser_.Answer({QString::fromStdString(path)});
    Press(errors, 1010);
    window_->LogBox()->clear();
    // An emptied manager number after a successful listing still stops the import, and nothing is
    // booked.
    SetText(errors, 1019, "");
    Press(errors, 1011);
    EXPECT_EQ(Log(), Lines({"管理机编号未填写。"}));
    EXPECT_EQ(Count(), "0");
    EXPECT_TRUE(boxes_.shown.isEmpty());
}

TEST_F(DatabasePages, AFailureShowsTheLastErrorInABox) {
    QWidget* page = Tab("操作日志入库");
    // A database in a folder that does not exist, so the connection fails and the one box shows
    // that error and not 成功.
    SetText(page, 1015, DbFile() + ".missing-dir/none.db");
    chooser_.Answer({QString(VKTM_FIXTURES_DIR) + "/oplog/oplog-basic.mdb"});
    Press(page, 1018);
    ASSERT_EQ(boxes_.shown.size(), 1);
    EXPECT_NE(boxes_.shown[0], "成功");
}

}  // namespace
}  // namespace uitest
