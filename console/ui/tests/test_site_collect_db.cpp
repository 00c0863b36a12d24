// "站点 → 采集交易记录 → 入库" against a SQLite card-system database through the real ODBC
// driver: the records of every chosen terminal booked once each with the trade page's
// parameters, the terminals emptied, and a record the database refuses left on its terminal;
// a terminal whose records could not be booked is red, with why in its 最后操作; each line
// looks its terminals up under its own 管理机编号 and 设备串口号 when it has them.
#include <QLabel>
#include <QTimer>
#include <fstream>
#include <iterator>

#include "dbtest/db_fixture.h"
#include "site_actions_fixture.h"
#include "site_line_dlg.h"

namespace uitest {
namespace {

class SiteCollectDb : public SiteActionsTest {
  protected:
    void SetUp() override {
        setenv("VKTM_ERROR_LOG", (db_.File().parent_path() / "ErrorLog.txt").c_str(), 1);
        SiteActionsTest::SetUp();
        dbtest::Exec(
            db_.ConnectionString(),
            "INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (501, 1, 1000, 1)");
        for (int card : {100044, 100045}) {
            dbtest::Exec(db_.ConnectionString(),
                         "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (" +
                             std::to_string(card - 100000) + ", " + std::to_string(card) +
                             ", 0, 0)");
        }
        // The trade page's parameters, as the operator sets them.
        OnNextDialog([this](CDbParamsDlg& d) {
            Find<QLineEdit>(&d, 1015)->setText(QString::fromStdString(db_.Database()));
            Find<QAbstractButton>(&d, 1)->click();
        });
        Find<QAbstractButton>(Tab("交易记录"), 1027)->click();
    }
    // 修改线路 of `line` (its first row selected) with its 管理机编号 and 设备串口号 set; what
    // the dialog says, with the field it gave the focus after a colon, empty when it took them.
    QString ChangeLookup(const std::string& line, const QString& manager, const QString& port) {
        Site()->Table()->clearSelection();
        Choose({line + " 1"});
        QString said;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(ProcessUntil(
                [] { return qobject_cast<CSiteLineDlg*>(QApplication::activeModalWidget()); },
                10000));
            auto* dialog = qobject_cast<CSiteLineDlg*>(QApplication::activeModalWidget());
            dialog->findChild<QLineEdit*>("lineManager")->setText(manager);
            dialog->findChild<QLineEdit*>("lineEquipmentPort")->setText(port);
            dialog->findChild<QAbstractButton*>(ControlName(1))->click();
            if (dialog->isVisible()) {
                said = dialog->findChild<QLabel*>("problem")->text();
                if (QWidget* focus = dialog->focusWidget())
                    said += ":" + focus->objectName();
                dialog->reject();
            }
        });
        Button("siteChange")->click();
        Site()->Table()->clearSelection();
        return said;
    }
    std::vector<std::string> Booked() const {
        std::vector<std::string> serials;
        for (const auto& row : dbtest::Rows(db_.ConnectionString(),
                                            "SELECT CARDNO, STREAMNUM FROM TradeList ORDER BY "
                                            "CARDNO, STREAMNUM"))
            serials.push_back(*row[0] + "/" + *row[1]);
        return serials;
    }

    dbtest::PrivateOdbc odbc_{dbtest::OdbcDriver::Sqlite};
    dbtest::SqliteCardDb db_{std::string(VKTM_SCHEMA_DIR) + "/sqlite.sql"};
};

TEST_F(SiteCollectDb, BooksEveryRecordOfTheChosenTerminalsOnce) {
    Serve({{"east", {1, 2}}, {"west", {1}}});
    Sim("east").With(1, [](Terminal& t) {
        t.AddTrade(BookableTrade(100044, 1));
        t.AddTrade(BookableTrade(100044, 2));
    });
    Sim("east").With(2, [](Terminal& t) { t.AddTrade(BookableTrade(100045, 9)); });
    Sim("west").With(1, [](Terminal& t) {
        t.AddTrade(BookableTrade(100045, 3));
        t.AddTrade(BookableTrade(100045, 4));
    });
    // The answer to an acknowledgement is lost: the record asked for again is booked once.
    Sim("west").AddFault(1, FaultRule{0x69, Fault{FaultKind::Silence, {}}, 1, 1});
    Choose({"east 1", "west 1"});
    Act([&] { Item("siteCollectToDb")->trigger(); });
    EXPECT_EQ(boxes_.asked.back(),
              QStringLiteral("将采集 2 条线路上的 2 台终端的全部交易记录存入数据库 %1（服务器 "
                             "(local)），入库后记录从终端上清除，继续吗？")
                  .arg(QString::fromStdString(db_.Database())));
    EXPECT_EQ(Booked(), (std::vector<std::string>{"100044/1", "100044/2", "100045/3", "100045/4"}));
    EXPECT_EQ(Uncollected("east", 1), 0u);
    EXPECT_EQ(Uncollected("west", 1), 0u);
    EXPECT_EQ(Uncollected("east", 2), 1u);  // not chosen
    EXPECT_NE(Log().find("[west 1] 成功入库"), std::string::npos) << Log();
    EXPECT_EQ(LastAction("east", 1), "采集入库：共采集 2 条交易记录。");
}

// Each line of a site has its own port number in the equipment table: a line given its own
// values in 修改线路 books its records under them, written into the lines file; a line without
// them under the 重采参数' (manager 1000, port 1).
TEST_F(SiteCollectDb, EachLineBooksUnderItsOwnEquipmentLookupValues) {
    for (const char* row : {"(601, 1, 1000, 4)", "(701, 1, 2000, 3)", "(702, 2, 2000, 3)"})
        dbtest::Exec(
            db_.ConnectionString(),
            std::string("INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES ") + row);
    Serve({{"east", {1}}, {"north", {1}}, {"west", {1, 2}}});
    Sim("east").With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 1)); });
    Sim("north").With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 2)); });
    Sim("west").With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100045, 3)); });
    Sim("west").With(2, [](Terminal& t) { t.AddTrade(BookableTrade(100045, 4)); });

    // A value the reader refuses stays in the dialog, naming its field.
    const QString refused = ChangeLookup("west", "2000", "256");
    EXPECT_TRUE(refused.startsWith(QStringLiteral("设备串口号："))) << refused.toStdString();
    EXPECT_TRUE(refused.contains("256") && refused.endsWith(":lineEquipmentPort"))
        << refused.toStdString();
    // In the link, the comma would start another item: refused as a value.
    const QString comma = ChangeLookup("west", "1,echo=on", "3");
    EXPECT_TRUE(comma.startsWith(QStringLiteral("管理机编号：")) && comma.contains("1,echo=on") &&
                comma.endsWith(":lineManager"))
        << comma.toStdString();
    EXPECT_FALSE(Site()->Unsaved());

    EXPECT_EQ(ChangeLookup("east", "", "4"), "");
    EXPECT_EQ(ChangeLookup("west", " 2000 ", "3"), "");
    Button("siteSave")->click();
    std::ifstream in(scratch_.Path() / "site.txt");
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(file.find(",equipment-port=4 1\n"), std::string::npos) << file;
    EXPECT_NE(file.find(",manager=2000,equipment-port=3 1,2\n"), std::string::npos) << file;

    Act([&] { Item("siteCollectToDb")->trigger(); });
    std::vector<std::string> booked;
    for (const auto& row : dbtest::Rows(db_.ConnectionString(),
                                        "SELECT STREAMNUM, EQUIPMENTNO FROM TradeList ORDER BY "
                                        "STREAMNUM"))
        booked.push_back(*row[0] + "@" + *row[1]);
    EXPECT_EQ(booked, (std::vector<std::string>{"1@601", "2@501", "3@701", "4@702"})) << Log();
    for (const auto& [line, address] : std::vector<std::pair<std::string, uint8_t>>{
             {"east", 1}, {"north", 1}, {"west", 1}, {"west", 2}})
        EXPECT_EQ(Uncollected(line, address), 0u) << line << " " << int(address);
}

// A database that cannot be opened: every terminal with records to book is red, its
// 最后操作 the reason the log gives, not the count of records collected; counted as failed.
TEST_F(SiteCollectDb, ADatabaseThatCannotBeOpenedTurnsTheRowsRedWithWhy) {
    OnNextDialog([this](CDbParamsDlg& d) {
        Find<QLineEdit>(&d, 1015)->setText(QString::fromStdString(
            (db_.File().parent_path() / "no such folder" / "card.db").string()));
        Find<QAbstractButton>(&d, 1)->click();
    });
    Find<QAbstractButton>(Tab("交易记录"), 1027)->click();
    Serve({{"east", {1, 2}}, {"west", {1}}});
    Sim("east").With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 1)); });
    Sim("west").With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100045, 2)); });
    Act([&] { Item("siteCollectToDb")->trigger(); });
    EXPECT_EQ(Uncollected("east", 1), 1u);
    EXPECT_EQ(Uncollected("west", 1), 1u);
    for (const char* line : {"east", "west"}) {
        const QString action = LastAction(line, 1);
        ASSERT_TRUE(action.startsWith("采集入库：")) << action.toStdString();
        const std::string why = action.mid(5).toStdString();
        EXPECT_EQ(why.find("共采集"), std::string::npos) << why;
        // The message's first line, in the window's language; the driver's words follow it.
        EXPECT_EQ(why.rfind("无法连接数据库服务器", 0), 0u) << why;
        // The first line after the record that tells of the failure.
        const std::string logged = "[" + std::string(line) + " 1] " + why;
        const size_t at = Log().find(logged);
        ASSERT_NE(at, std::string::npos) << why << "\n" << Log();
        EXPECT_LT(at, Log().find("[" + std::string(line) + " 1] 共采集 0 条交易记录。")) << Log();
        EXPECT_TRUE(Red(line, 1)) << line;
    }
    EXPECT_EQ(LastAction("east", 2), "采集入库：共采集 0 条交易记录。");
    EXPECT_FALSE(Red("east", 2));
    EXPECT_NE(Log().find("站点：采集入库结束，成功 1 台，未成功 2 台。"), std::string::npos)
        << Log();
}

// Records the database does not take: a card without an account, and a trade a trigger drops
// without an error, which must not pass for one booked before and be cleared.
struct Refusal {
    const char* name;
    int card;
    const char* setup;  // nullptr: none
    const char* reason;
};

void PrintTo(const Refusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

const Refusal kRefusals[] = {
    {"NoAccount", 100046, nullptr, "卡号 100046 未开户。"},
    {"DroppedByATrigger", 100045,
     "CREATE TRIGGER DropCard BEFORE INSERT ON TradeList WHEN NEW.CARDNO = 100045 "
     "BEGIN SELECT RAISE(IGNORE); END",
     "数据库未保存该交易记录：插入未写入任何行，也未找到已入库的同一记录。"},
};

class SiteCollectDbRefusal : public SiteCollectDb, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SiteCollectDbRefusal, ARecordTheDatabaseRefusesStaysOnItsTerminal) {
    const Refusal& refusal = GetParam();
    if (refusal.setup)
        dbtest::Exec(db_.ConnectionString(), refusal.setup);
    Serve({{"east", {1}}, {"west", {1}}});
    // The store refuses the second record, and the record after it waits.
    Sim("east").With(1, [&](Terminal& t) {
        t.AddTrade(BookableTrade(100044, 1));
        t.AddTrade(BookableTrade(refusal.card, 2));
        t.AddTrade(BookableTrade(100044, 3));
    });
    Act([&] { Item("siteCollectToDb")->trigger(); });
    EXPECT_EQ(Booked(), (std::vector<std::string>{"100044/1"}));
    EXPECT_EQ(Uncollected("east", 1), 2u);
    EXPECT_NE(Log().find(std::string("[east 1] 入库失败：") + refusal.reason), std::string::npos)
        << Log();
    EXPECT_EQ(LastAction("east", 1),
              QStringLiteral("采集入库：入库失败：") + QString::fromUtf8(refusal.reason));
    EXPECT_TRUE(Red("east", 1));
    EXPECT_FALSE(Red("west", 1));  // nothing to collect there
    EXPECT_NE(Log().find("站点：采集入库结束，成功 1 台，未成功 1 台。"), std::string::npos)
        << Log();
}

INSTANTIATE_TEST_SUITE_P(Refusals, SiteCollectDbRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
