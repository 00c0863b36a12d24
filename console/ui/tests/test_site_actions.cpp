// The actions of "站点" on the chosen terminals of two simulated lines: 校时 on some terminals
// sets exactly their clocks, once confirmed; a collection into one file keeps every record
// once and empties the terminals; a download to several terminals shows each one's outcome,
// a silent one's too; 取消 stops every line. A clock set is read back into its row; closing
// the window during an action asks whether to cancel it, and the main window's bottom row
// follows it. The window offers exactly the terminal actions the table offers it.
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <cerrno>
#include <cstring>
#include <set>

#include "csv_reader.h"
#include "csv_text.h"
#include "file_size_limit.h"
#include "message_boxes.h"
#include "site_actions_fixture.h"
#include "site_trade_file.h"
#include "terminal_actions.h"

namespace uitest {
namespace {

// The buttons of the actions' bar, and the items of their menus, by object name: every action
// the table offers the site is there, and nothing else but the menus of where records go and
// the outbox's 重新入库.
TEST_F(SiteActionsTest, OffersExactlyTheActionsOfTheTable) {
    Serve({{"east", {1}}});
    std::set<std::string> expected{"siteDownload", "siteCollectToFile", "siteCollectToDb",
                                   "siteDrainOutbox"};
    for (const auto& [name, entry] : TerminalActions()) {
        if (entry.site.name)
            expected.insert(entry.site.object);
    }
    std::set<std::string> shown;
    QLayout* bar = Site()->Actions()->Bar();
    for (int i = 0; i < bar->count(); ++i) {
        auto* button = qobject_cast<QPushButton*>(bar->itemAt(i)->widget());
        if (!button)
            continue;
        shown.insert(button->objectName().toStdString());
        if (button->menu()) {
            for (QAction* item : button->menu()->actions())
                shown.insert(item->objectName().toStdString());
        }
    }
    EXPECT_EQ(shown, expected);
}

TEST_F(SiteActionsTest, SyncClockSetsTheClocksOfTheChosenTerminalsOnly) {
    Serve({{"east", {1, 2, 3}}, {"west", {1, 2}}});
    for (const auto& [name, line] : lines_) {
        for (uint8_t a : line->Addresses())
            line->With(a, [](Terminal& t) { t.State().clockOffset = std::chrono::seconds(300); });
    }
    Choose({"east 1", "east 3", "west 2"});
    EXPECT_TRUE(Button("siteSyncClock")->isEnabled());
    // 否 leaves every clock as it was.
    Act([&] { Button("siteSyncClock")->click(); }, false);
    EXPECT_EQ(boxes_.asked.back(), "将对 2 条线路上的 3 台终端校时，继续吗？");
    EXPECT_EQ(Sim("east").Snapshot(1).clockOffset, std::chrono::seconds(300));

    Act([&] { Button("siteSyncClock")->click(); });
    const std::set<std::string> chosen{"east 1", "east 3", "west 2"};
    for (const auto& [name, line] : lines_) {
        for (uint8_t a : line->Addresses()) {
            const std::string t = name + " " + std::to_string(a);
            const auto offset = line->Snapshot(a).clockOffset;
            if (chosen.count(t)) {
                EXPECT_LE(std::chrono::abs(offset), std::chrono::seconds(5)) << t;
                EXPECT_EQ(LastAction(name, a), "校时：设备时钟与计算机时钟同步成功。") << t;
            } else {
                EXPECT_EQ(offset, std::chrono::seconds(300)) << t;
                EXPECT_FALSE(LastAction(name, a).startsWith("校时")) << t;
            }
        }
    }
    EXPECT_NE(Log().find("[east 3] 设备时钟与计算机时钟同步成功。"), std::string::npos) << Log();
    EXPECT_NE(Log().find("站点：校时结束，成功 3 台，未成功 0 台。"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("[east 2]"), std::string::npos) << Log();
}

// The rows of the clocks set show the clocks as read back, not as the last 刷新 found them;
// one that cannot be read back says so.
TEST_F(SiteActionsTest, AClockSetIsReadBackIntoItsRow) {
    Serve({{"east", {1, 2, 3}}});
    for (uint8_t a : {1, 2, 3})
        Sim("east").With(a, [](Terminal& t) { t.State().clockOffset = std::chrono::seconds(420); });
    // East 3 answers the round's clock request, and none after.
    Sim("east").AddFault(3, FaultRule{0x66, Fault{FaultKind::Silence, {}}, 1000, 1});
    Refresh();
    for (int a : {1, 2, 3}) {
        EXPECT_TRUE(Red("east", a)) << a;
        EXPECT_EQ(Texts("east", a).value(CSiteModel::kDrift), "+420") << a;
    }
    const QString answered = Texts("east", 1).value(CSiteModel::kLastAnswer);

    Choose({"east 1", "east 3"});
    Act([&] { Button("siteSyncClock")->click(); });
    const QStringList one = Texts("east", 1);
    EXPECT_FALSE(Red("east", 1)) << one.join('|').toStdString();
    // Read back a moment after it was set: a second passes at most.
    EXPECT_LE(std::abs(one.value(CSiteModel::kDrift).toInt()), 1) << one.join('|').toStdString();
    EXPECT_EQ(one.value(CSiteModel::kStatus), "应答");
    EXPECT_FALSE(one.value(CSiteModel::kClock).isEmpty());
    EXPECT_GE(one.value(CSiteModel::kLastAnswer), answered);
    EXPECT_EQ(one.value(CSiteModel::kLastAction), "校时：设备时钟与计算机时钟同步成功。");

    EXPECT_LE(std::chrono::abs(Sim("east").Snapshot(3).clockOffset), std::chrono::seconds(5));
    EXPECT_TRUE(LastAction("east", 3).startsWith("校时：已校时，但读回时钟失败"))
        << LastAction("east", 3).toStdString();
    EXPECT_EQ(Texts("east", 3).value(CSiteModel::kClock), "读取失败");
    EXPECT_NE(Log().find("[east 3] 已校时，但读回时钟失败"), std::string::npos) << Log();
    // Not chosen: as the round left it.
    EXPECT_TRUE(Red("east", 2));
    EXPECT_EQ(Texts("east", 2).value(CSiteModel::kDrift), "+420");
    EXPECT_NE(Log().find("站点：校时结束，成功 2 台，未成功 0 台。"), std::string::npos) << Log();
}

TEST_F(SiteActionsTest, CollectionIntoAFileKeepsEveryRecordOnceAndEmptiesTheTerminals) {
    Serve({{"east", {1, 3}}, {"west", {1}}});
    std::vector<std::tuple<std::string, uint8_t, int>> put;  // line, address, serial
    for (const auto& [name, address, count] :
         {std::tuple{"east", 1, 3}, std::tuple{"east", 3, 2}, std::tuple{"west", 1, 2}}) {
        for (int i = 0; i < count; ++i) {
            TradeFields f = SomeTrade();
            f.serial = static_cast<uint16_t>(100 * address + i + (name[0] == 'w' ? 50 : 0));
            Sim(name).With(address, [&](Terminal& t) { t.AddTrade(f); });
            put.emplace_back(name, address, f.serial);
        }
    }
    // West's answer to the acknowledgement of its first record is lost: the records asked
    // for again come once each.
    Sim("west").AddFault(1, FaultRule{0x69, Fault{FaultKind::Silence, {}}, 1, 1});
    const std::string path =
        (std::filesystem::path(WriteFile("keep", {})).parent_path() / "records.csv").string();
    chooser_.Answer({QString::fromStdString(path)});
    Act([&] { Item("siteCollectToFile")->trigger(); });
    // The file is added to: its dialog does not offer to replace it.
    EXPECT_TRUE(chooser_.requests.back().appends);
    EXPECT_EQ(chooser_.requests.back().title, "采集交易记录追加到文件");
    EXPECT_EQ(boxes_.asked.back(),
              QStringLiteral("将采集 2 条线路上的 3 台终端的全部交易记录，追加到文件 %1，"
                             "采集后记录从终端上清除，继续吗？")
                  .arg(QString::fromStdString(path)));
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto rows = ReadCsvFile(file.readAll());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][0], "line");
    std::multiset<std::tuple<std::string, uint8_t, int>> got;
    for (size_t r = 1; r < rows.size(); ++r)
        got.emplace(rows[r][0].toStdString(), static_cast<uint8_t>(rows[r][1].toInt()),
                    rows[r][8].toInt());
    EXPECT_EQ(got, std::multiset(put.begin(), put.end()));
    EXPECT_EQ(rows[1][3], "100044");
    EXPECT_EQ(rows[1][5], "15.23");
    for (const auto& [name, address, serial] : put)
        EXPECT_EQ(Uncollected(name, address), 0u) << name << address;
    EXPECT_EQ(LastAction("east", 1), "采集交易记录：共采集 3 条交易记录。");
    EXPECT_NE(Log().find("[west 1] 卡号："), std::string::npos) << Log();
    EXPECT_NE(Log().find("已追加到 " + path), std::string::npos) << Log();
}

// A disk that fills up in the middle of a row: the file keeps whole rows only, the record
// stays on its terminal, and the log says why and never that the file was saved; the next
// collection appends the rest whole.
TEST_F(SiteActionsTest, ARecordTheDiskRefusesStaysOnItsTerminalAndTheFileKeepsWholeRows) {
    Serve({{"east", {1}}});
    const auto add = [&](int first, int count) {
        for (int serial = first; serial < first + count; ++serial) {
            TradeFields f = SomeTrade();
            f.serial = static_cast<uint16_t>(serial);
            Sim("east").With(1, [&](Terminal& t) { t.AddTrade(f); });
        }
    };
    // Rows of earlier runs, so that the limit below stays far above any other file the test
    // process writes meanwhile.
    QString earlier = CsvRecord(SiteTradeFile::Columns());
    while (earlier.size() < 64 * 1024)
        earlier += CsvRecord(QStringList{"west", "2"} << QStringList(11, QStringLiteral("0")));
    const QByteArray before = CsvFileBytes(earlier);
    const std::string path = WriteFile("records.csv", Bytes(before.begin(), before.end()));
    QFile file(QString::fromStdString(path));
    const auto read = [&] {
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        file.close();
        return bytes;
    };
    const auto serials = [&] {
        std::vector<int> got;
        for (const QStringList& row : ReadCsvFile(read())) {
            EXPECT_EQ(row.size(), SiteTradeFile::Columns().size()) << Text(row);
            if (row[0] == "east")
                got.push_back(row[8].toInt());
        }
        return got;
    };
    const auto collect = [&] {
        chooser_.Answer({QString::fromStdString(path)});
        Act([&] { Item("siteCollectToFile")->trigger(); });
    };
    add(101, 1);
    collect();
    const QByteArray one = read();
    const qsizetype row = one.size() - before.size();
    ASSERT_GT(row, 20);

    add(102, 3);
    const size_t logged = Log().size();
    {
        const testsupport::FileSizeLimit limit(one.size() + row + row / 2);
        ASSERT_TRUE(limit.Set());
        collect();
    }
    const QByteArray two = read();
    EXPECT_EQ(two.size(), one.size() + row);
    EXPECT_TRUE(two.startsWith(one));
    EXPECT_EQ(serials(), (std::vector<int>{101, 102}));
    EXPECT_EQ(Uncollected("east", 1), 2u);
    const std::string said = Log().substr(logged);
    const std::string why = std::string("无法写入文件：") + std::strerror(EFBIG);
    EXPECT_NE(said.find("写入 " + path + " 失败：" + why + "，该记录留在终端上。"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("写入 " + path + " 失败：" + why + "，未写入的记录留在终端上。"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("已追加到"), std::string::npos) << said;

    collect();
    EXPECT_EQ(serials(), (std::vector<int>{101, 102, 103, 104}));
    EXPECT_EQ(Uncollected("east", 1), 0u);
    EXPECT_NE(Log().rfind("已追加到 " + path), std::string::npos) << Log();
    EXPECT_GT(Log().rfind("已追加到 " + path), logged);
}

TEST_F(SiteActionsTest, ADownloadShowsEachTerminalsOutcomeASilentOnesToo) {
    // east 2 is listed but not on the line.
    Serve({{"east", {1, 3}}, {"west", {1}}}, {{"east", "1-3"}});
    const Bytes image = Counting(300, 2);
    const std::string path = WriteFile("fw.bin", image);
    QStringList progress;
    QObject::connect(Site()->Model(), &QAbstractItemModel::dataChanged, Site(), [&] {
        const QString text = LastAction("east", 1);
        if (text.endsWith('%'))
            progress << text;
    });
    chooser_.Answer({QString::fromStdString(path)});
    Act([&] { Item("siteUpgrade")->trigger(); });
    EXPECT_EQ(chooser_.requests.back().filter, "升级文件(*.bin)|*.bin||");
    EXPECT_EQ(boxes_.asked.back(),
              QStringLiteral("将向 2 条线路上的 4 台终端下载升级文件 %1，继续吗？")
                  .arg(QString::fromStdString(path)));
    for (const auto& [name, address] : {std::pair{"east", 1}, {"east", 3}, {"west", 1}}) {
        EXPECT_EQ(LastAction(name, address), "下载程序：请等待终端自动重启...");
        EXPECT_EQ(Sim(name).Snapshot(static_cast<uint8_t>(address)).upgrade.installed, image);
    }
    EXPECT_EQ(LastAction("east", 2), "下载程序：取得设备状态失败！设备地址为 2 。");
    EXPECT_TRUE(progress.contains("下载程序 66%")) << progress.join('|').toStdString();
    EXPECT_NE(Log().find("站点：下载程序结束，成功 3 台，未成功 1 台。"), std::string::npos)
        << Log();
}

TEST_F(SiteActionsTest, CancelStopsEveryLineBetweenTwoExchanges) {
    // Silent addresses: two seconds each, unless stopped.
    Serve({{"east", {1}}, {"west", {1}}}, {{"east", "1-20"}, {"west", "1-20"}});
    boxes_.answers.push_back(true);
    Button("siteSyncClock")->click();
    ASSERT_TRUE(Site()->Actions()->Running());
    EXPECT_FALSE(Button("siteRefresh")->isEnabled());
    EXPECT_FALSE(Button("siteSyncClock")->isEnabled());
    ASSERT_TRUE(ProcessUntil([&] { return LastAction("east", 2) != "校时中"; }));
    Button("siteCancel")->click();
    EXPECT_FALSE(Button("siteCancel")->isEnabled());
    // Far less than the 76 s of the whole round.
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->Actions()->Running(); }, 20000));
    QApplication::processEvents();
    int stopped = 0;
    for (int a = 1; a <= 20; ++a) {
        for (const char* line : {"east", "west"})
            stopped += LastAction(line, a) == "校时：已取消" ? 1 : 0;
    }
    EXPECT_GE(stopped, 30);
    EXPECT_EQ(LastAction("east", 1), "校时：设备时钟与计算机时钟同步成功。");
    EXPECT_TRUE(Button("siteSyncClock")->isEnabled());
    EXPECT_TRUE(Button("siteRefresh")->isEnabled());
}

// Closed while an action runs, the window asks whether to cancel it or let it finish unseen;
// either way the main window's bottom row says how far it is, and then how it ended.
TEST_F(SiteActionsTest, ClosingTheWindowDuringAnActionAsksAndTheBottomRowFollowsIt) {
    const std::unique_ptr<QMessageBox> box = ChoicesBox(
        nullptr, QStringLiteral("?"), {QStringLiteral("取消操作"), QStringLiteral("后台继续")}, 1);
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton()->text(), "后台继续");
    EXPECT_EQ(box->escapeButton()->text(), "后台继续");

    // Three silent addresses on each line: a few seconds unless stopped.
    Serve({{"east", {1}}, {"west", {1}}}, {{"east", "1-4"}, {"west", "1-4"}});
    auto* bottom = window_->findChild<QProgressBar*>("progress");
    auto* siteButton = window_->findChild<QAbstractButton*>("siteButton");
    struct Case {
        bool cancel;  // the answer to the question
        QString ended;
    };
    for (const Case& c :
         {Case{true, ""}, Case{false, "站点：校时结束，成功 2 台，未成功 6 台。"}}) {
        if (!Site()->isVisible())
            siteButton->click();
        ASSERT_TRUE(Site()->isVisible());
        boxes_.answers.push_back(true);
        Button("siteSyncClock")->click();
        ASSERT_TRUE(Site()->Actions()->Running());
        EXPECT_TRUE(bottom->format().startsWith("站点：校时进行中，"))
            << bottom->format().toStdString();
        EXPECT_TRUE(bottom->format().endsWith(" / 8 台")) << bottom->format().toStdString();

        boxes_.choices.push_back(c.cancel ? 0 : 1);
        const qsizetype asked = boxes_.asked.size();
        Site()->close();
        ASSERT_EQ(boxes_.asked.size(), asked + 1);
        EXPECT_TRUE(boxes_.asked.back().startsWith("站点：校时进行中，")) << c.cancel;
        EXPECT_TRUE(boxes_.asked.back().contains("关闭窗口时要取消它，还是让它在后台做完？"));
        EXPECT_FALSE(Site()->isVisible());
        EXPECT_FALSE(siteButton->isChecked());
        EXPECT_EQ(Site()->Actions()->MayCancel(), !c.cancel);
        ASSERT_TRUE(ProcessUntil([&] { return !Site()->Actions()->Running(); }, 60000));
        QApplication::processEvents();
        int stopped = 0;
        for (int a = 1; a <= 4; ++a) {
            for (const char* line : {"east", "west"})
                stopped += LastAction(line, a) == "校时：已取消" ? 1 : 0;
        }
        if (c.cancel) {
            EXPECT_GE(stopped, 4);
            EXPECT_TRUE(bottom->format().startsWith("站点：校时结束，"))
                << bottom->format().toStdString();
        } else {
            EXPECT_EQ(stopped, 0);
            EXPECT_EQ(bottom->format(), c.ended);
        }
        EXPECT_EQ(bottom->toolTip(), bottom->format());
    }
}

}  // namespace
}  // namespace uitest
