// "站点 → 采集交易记录 → 入库" against a SQLite card-system database through the real ODBC
// driver: the records of every chosen terminal booked once each with the trade page's
// parameters and the terminals emptied; a record the database refuses goes to the refused
// file and the terminal's later records still come; a database that cannot be reached sends
// them to the outbox, which the window counts and "重新入库" books; a record no file can take
// stays on its terminal, whose row is red with why; each line looks its terminals up under
// its own 管理机编号 and 设备串口号 when it has them.
#include <QLabel>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cardsys/trade_record_layout.h"
#include "dbtest/db_fixture.h"
#include "error_trade_line_text.h"
#include "outbox_drain_lock.h"
#include "sim/trade_record.h"
#include "site_actions_fixture.h"
#include "site_line_dlg.h"
#include "state_files.h"
#include "trade_outbox.h"

namespace uitest {
namespace {

class SiteCollectDb : public SiteActionsTest {
  protected:
    void SetUp() override {
        setenv("VKTM_ERROR_LOG", (db_.File().parent_path() / "ErrorLog.txt").c_str(), 1);
        // The outbox and the refused file of this test alone.
        setenv("XDG_STATE_HOME", (db_.File().parent_path() / "state").c_str(), 1);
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
        UseDatabase(db_.Database());
    }
    // The trade page's 设置重采参数 with this database.
    void UseDatabase(const std::string& database) {
        OnNextDialog([database](CDbParamsDlg& d) {
            Find<QLineEdit>(&d, 1015)->setText(QString::fromStdString(database));
            Find<QAbstractButton>(&d, 1)->click();
        });
        Find<QAbstractButton>(Tab("交易记录"), 1027)->click();
    }
    // The lines of the outbox or the refused file.
    static std::vector<std::string> FileLines(const std::string& path) {
        OutboxContent content;
        EXPECT_FALSE(TradeOutbox(path).Read(content)) << path;
        return content.lines;
    }
    // The card and serial of each record in the file.
    static std::vector<std::string> FileRecords(const std::string& path) {
        std::vector<std::string> records;
        for (const std::string& line : FileLines(path)) {
            const auto bytes = ParseErrorTradeLine(line);
            const auto record = bytes ? cardsys::DecodeTradeRecord(*bytes) : std::nullopt;
            records.push_back(record ? std::to_string(record->cardNumber) + "/" +
                                           std::to_string(record->serial)
                                     : "unreadable: " + line);
        }
        return records;
    }
    QString OutboxShown() { return Site()->findChild<QLabel*>("siteOutbox")->text(); }
    // 重新入库, once it is offered, until the drain and its reading of the outbox have ended.
    void Drain() {
        QAbstractButton* drain = Button("siteDrainOutbox");
        ASSERT_TRUE(drain->isEnabled());
        drain->click();
        ASSERT_TRUE(ProcessUntil([&] { return !Site()->Actions()->Outbox()->Working(); }, 120000));
        QApplication::processEvents();
    }
    static size_t Occurrences(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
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
    EXPECT_NE(Log().find("采集入库：成功入库 4 条，已在库中 0 条，被拒 0 条，存入待入库文件 0 条，"
                         "留在终端上 0 条。"),
              std::string::npos)
        << Log();
    EXPECT_EQ(OutboxShown(), "待入库：0 条");
    EXPECT_FALSE(Button("siteDrainOutbox")->isEnabled());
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

// A database that cannot be opened: the records go to the outbox, said once in the log and
// in each row's 最后操作, not as booked; the terminals are emptied and not red. The window
// counts the outbox; 重新入库 leaves it as it is while the database is still away or another
// drain holds it, and books every record once the database is back.
TEST_F(SiteCollectDb, AnUnreachableDatabaseSendsTheRecordsToTheOutboxAndTheyAreBookedLater) {
    UseDatabase((db_.File().parent_path() / "no such folder" / "card.db").string());
    Serve({{"east", {1, 2}}, {"west", {1}}});
    Sim("east").With(1, [](Terminal& t) { t.AddTrade(BookableTrade(100044, 1)); });
    Sim("west").With(1, [](Terminal& t) {
        t.AddTrade(BookableTrade(100045, 2));
        t.AddTrade(BookableTrade(100045, 3));
    });
    Act([&] { Item("siteCollectToDb")->trigger(); });
    const std::string outbox = DefaultOutboxPath();
    EXPECT_EQ(Uncollected("east", 1), 0u);
    EXPECT_EQ(Uncollected("west", 1), 0u);
    std::vector<std::string> waiting = FileRecords(outbox);
    std::sort(waiting.begin(), waiting.end());
    EXPECT_EQ(waiting, (std::vector<std::string>{"100044/1", "100045/2", "100045/3"}));
    // Once for the round, in the window's language; the driver's words follow it.
    EXPECT_EQ(Occurrences(Log(), "数据库无法入库："), 1u) << Log();
    EXPECT_NE(Log().find("] 数据库无法入库：无法连接数据库服务器"), std::string::npos) << Log();
    for (const auto& [line, records] :
         std::vector<std::pair<std::string, int>>{{"east", 1}, {"west", 2}}) {
        EXPECT_EQ(LastAction(line, 1), QStringLiteral("采集入库：%1 条存入待入库文件：%2")
                                           .arg(records)
                                           .arg(QString::fromStdString(outbox)))
            << line;
        EXPECT_FALSE(Red(line, 1)) << line;
    }
    EXPECT_EQ(LastAction("east", 2), "采集入库：共采集 0 条交易记录。");
    EXPECT_NE(Log().find("采集入库：成功入库 0 条，已在库中 0 条，被拒 0 条，存入待入库文件 3 条，"
                         "留在终端上 0 条。"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("站点：采集入库结束，成功 3 台，未成功 0 台。"), std::string::npos)
        << Log();
    EXPECT_EQ(OutboxShown(), "待入库：3 条");

    // Still away: the drain says so and keeps every record.
    Drain();
    EXPECT_NE(Log().find("重新入库：数据库无法入库：无法连接数据库服务器"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("重新入库：成功入库 0 条，已在库中 0 条，被拒 0 条，仍待入库 3 条。"),
              std::string::npos)
        << Log();
    EXPECT_EQ(FileLines(outbox).size(), 3u);
    EXPECT_EQ(OutboxShown(), "待入库：3 条");

    // Back, but another drain (vktm trades --db) holds the outbox.
    UseDatabase(db_.Database());
    {
        OutboxDrainLock other(outbox);
        ASSERT_FALSE(other.Take(std::chrono::milliseconds(0)));
        Drain();
        EXPECT_NE(Log().find("重新入库：另一个进程正在入库这些记录（锁文件 " + outbox + ".lock）"),
                  std::string::npos)
            << Log();
        EXPECT_EQ(Booked(), std::vector<std::string>{});
        EXPECT_EQ(OutboxShown(), "待入库：3 条");
    }
    Drain();
    EXPECT_EQ(Booked(), (std::vector<std::string>{"100044/1", "100045/2", "100045/3"}));
    EXPECT_NE(Log().find("重新入库：成功入库 3 条，已在库中 0 条，被拒 0 条，仍待入库 0 条。"),
              std::string::npos)
        << Log();
    EXPECT_EQ(FileLines(outbox).size(), 0u);
    EXPECT_EQ(OutboxShown(), "待入库：0 条");
    EXPECT_FALSE(Button("siteDrainOutbox")->isEnabled());
}

// Records another run left in the outbox are counted when the window opens, a line that holds
// no record apart; 重新入库 books the records and leaves that line.
TEST_F(SiteCollectDb, TheWindowCountsWhatWaitsWhenItOpens) {
    ASSERT_FALSE(MakeStateFolder());
    const TradeOutbox outbox(DefaultOutboxPath());
    for (uint16_t serial : {7, 8}) {
        const auto image = vktm::sim::MakeTradeRecord(BookableTrade(100045, serial));
        ErrorTradeRecord record{};
        std::copy(image.begin(), image.end(), record.begin());
        ASSERT_FALSE(outbox.Append(record, "数据库无法连接", LineLookup{1000, 1}));
    }
    std::ofstream(outbox.Path(), std::ios::app) << "not a record\n";
    Serve({{"east", {1}}});
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->Actions()->Outbox()->Working(); }));
    QApplication::processEvents();
    EXPECT_EQ(OutboxShown(), "待入库：2 条（另有 1 行无法读取）");
    Drain();
    EXPECT_EQ(Booked(), (std::vector<std::string>{"100045/7", "100045/8"}));
    EXPECT_EQ(FileLines(outbox.Path()), std::vector<std::string>{"not a record"});
    EXPECT_EQ(OutboxShown(), "待入库：0 条（另有 1 行无法读取）");
    EXPECT_FALSE(Button("siteDrainOutbox")->isEnabled());
}

// A record the database refuses that no file can take (the refused file's place is a folder):
// it stays on its terminal with the records after it, and the row is red with why.
TEST_F(SiteCollectDb, ARecordNoFileCanTakeStaysOnItsTerminalAndTheRowIsRed) {
    ASSERT_FALSE(MakeStateFolder());
    std::filesystem::create_directory(DefaultRefusedPath());
    Serve({{"east", {1}}});
    Sim("east").With(1, [&](Terminal& t) {
        t.AddTrade(BookableTrade(100044, 1));
        t.AddTrade(BookableTrade(100046, 2));  // no account
        t.AddTrade(BookableTrade(100044, 3));
    });
    Act([&] { Item("siteCollectToDb")->trigger(); });
    EXPECT_EQ(Booked(), (std::vector<std::string>{"100044/1"}));
    EXPECT_EQ(Uncollected("east", 1), 2u);
    const QString action = LastAction("east", 1);
    EXPECT_TRUE(action.startsWith(QStringLiteral("采集入库：写入被拒记录文件 %1 失败：")
                                      .arg(QString::fromStdString(DefaultRefusedPath()))) &&
                action.endsWith(QStringLiteral("，该记录留在终端上。")))
        << action.toStdString();
    EXPECT_TRUE(Red("east", 1));
    EXPECT_NE(Log().find("采集入库：成功入库 1 条，已在库中 0 条，被拒 0 条，存入待入库文件 0 条，"
                         "留在终端上 1 条。"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("站点：采集入库结束，成功 0 台，未成功 1 台。"), std::string::npos)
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

// The store refuses the second record: it goes to the refused file with why, the record
// after it is still collected and booked, and the terminal is emptied; its row says where the
// refused record is, and is not red.
TEST_P(SiteCollectDbRefusal, ARecordTheDatabaseRefusesGoesToTheRefusedFileAndTheNextComes) {
    const Refusal& refusal = GetParam();
    if (refusal.setup)
        dbtest::Exec(db_.ConnectionString(), refusal.setup);
    Serve({{"east", {1}}, {"west", {1}}});
    Sim("east").With(1, [&](Terminal& t) {
        t.AddTrade(BookableTrade(100044, 1));
        t.AddTrade(BookableTrade(refusal.card, 2));
        t.AddTrade(BookableTrade(100044, 3));
    });
    Act([&] { Item("siteCollectToDb")->trigger(); });
    EXPECT_EQ(Booked(), (std::vector<std::string>{"100044/1", "100044/3"}));
    EXPECT_EQ(Uncollected("east", 1), 0u);
    const std::string refused = DefaultRefusedPath();
    EXPECT_EQ(FileRecords(refused),
              (std::vector<std::string>{std::to_string(refusal.card) + "/2"}));
    const std::vector<std::string> lines = FileLines(refused);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(ErrorTradeLineReason(lines[0]), refusal.reason);
    std::string reason = refusal.reason;
    reason.resize(reason.size() - std::string("。").size());
    EXPECT_NE(Log().find("[east 1] 数据库拒收：" + reason + "，已存入被拒记录文件：" + refused),
              std::string::npos)
        << Log();
    const QString where = QStringLiteral("1 条被数据库拒收，已存入被拒记录文件：%1")
                              .arg(QString::fromStdString(refused));
    EXPECT_NE(Log().find("[east 1] " + where.toStdString()), std::string::npos) << Log();
    EXPECT_EQ(LastAction("east", 1), QStringLiteral("采集入库：") + where);
    EXPECT_FALSE(Red("east", 1));
    EXPECT_FALSE(Red("west", 1));  // nothing to collect there
    EXPECT_NE(Log().find("采集入库：成功入库 2 条，已在库中 0 条，被拒 1 条，存入待入库文件 0 条，"
                         "留在终端上 0 条。"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("站点：采集入库结束，成功 2 台，未成功 0 台。"), std::string::npos)
        << Log();
    EXPECT_EQ(OutboxShown(), "待入库：0 条");
}

INSTANTIATE_TEST_SUITE_P(Refusals, SiteCollectDbRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
