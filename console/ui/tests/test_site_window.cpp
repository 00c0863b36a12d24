// "站点" against two simulated lines: a row per listed terminal showing its answer, a silent
// terminal, an error report and a drifting clock marked, rows that change as answers come,
// the anomalies-only filter and sorting, a refused lines file that leaves the table (with
// vktm's own message), the export read back as CSV, 取消, a line the main window is using
// left alone, the file written back and reopened in the next window; lines added, changed and
// removed, refused as the reader refuses them, saved keeping the file's comments, and unsaved
// changes asked about before they are lost.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <filesystem>
#include <map>
#include <set>

#include "csv_reader.h"
#include "gui_fixture.h"
#include "link_defaults.h"
#include "site_line_dlg.h"
#include "site_window.h"
#include "vktm_process.h"

namespace uitest {
namespace {

class SiteWindowTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        // east: 1 answers, its clock 45 s ahead (within the bound); 2 and 4 are not on the
        // line; 3's clock is five minutes ahead.
        east_ = std::make_shared<Line>(LineConfig{{1, 3}});
        east_->With(1, [](Terminal& t) {
            t.State().hardwareVersion = 0x0301;
            t.State().clockOffset = std::chrono::seconds(45);
        });
        east_->With(3, [](Terminal& t) { t.State().clockOffset = std::chrono::seconds(300); });
        eastConverter_ = ConverterEndpoint::OnFreeLoopback(east_);
        // west: 2 reports that it refused a request.
        west_ = std::make_shared<Line>(LineConfig{{1, 2}});
        west_->With(2, [](Terminal& t) {
            t.State().errorCode = 0x05;
            t.State().requestCode = 0x62;
        });
        westConverter_ = ConverterEndpoint::OnFreeLoopback(west_);
        // GIDs that tell the lines and terminals apart.
        for (const auto& [line, tag] : {std::pair{east_, 0xE0}, std::pair{west_, 0xB0}}) {
            for (uint8_t a : line->Addresses()) {
                line->With(a, [&](Terminal& t) {
                    t.State().gid = {static_cast<uint8_t>(tag + a), 0x22, 0, 0, 0, 0, 0, 0xA5};
                });
            }
        }
    }
    void TearDown() override {
        window_.reset();
        eastConverter_.reset();
        westConverter_.reset();
        WindowTest::TearDown();
    }

    CSiteWindow* Site() { return window_->Site(); }
    QAbstractButton* Button(const char* name) { return Site()->findChild<QAbstractButton*>(name); }
    QAbstractItemModel* Shown() { return Site()->Table()->model(); }

    static std::string Link(const ConverterEndpoint& c) {
        return "tcp://" + c.Ip() + ":" + std::to_string(c.TcpPort());
    }
    std::string SiteFile(const std::string& name = "site.txt") {
        return Write(name, "# the two lines\neast " + Link(*eastConverter_) + " 1-4\nwest " +
                               Link(*westConverter_) + " 1,2\n");
    }
    std::string Write(const std::string& name, const std::string& text) {
        return WriteFile(name, Bytes(text.begin(), text.end()));
    }
    // 打开... answered with `path`.
    void OpenFile(const std::string& path) {
        chooser_.Answer({QString::fromStdString(path)});
        Button("siteOpen")->click();
    }
    void Refresh() {
        Button("siteRefresh")->click();
        ASSERT_TRUE(Site()->RoundRunning());
        ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));
    }
    // The shown rows' texts, in the shown order.
    std::vector<QStringList> ShownRows() {
        std::vector<QStringList> rows;
        for (int r = 0; r < Shown()->rowCount(); ++r) {
            QStringList row;
            for (int c = 0; c < CSiteModel::kColumns; ++c)
                row << Shown()->index(r, c).data().toString();
            rows.push_back(row);
        }
        return rows;
    }
    // Presses `button` (添加线路, 修改线路) and answers its dialog: the fields set to `row` and
    // 确定 pressed. What the dialog then says, with the field it gave the focus after a
    // colon; empty when it took the row and closed.
    QString EditLine(const char* button, const LinesRow& row) {
        QString said;
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(ProcessUntil(
                [] { return qobject_cast<CSiteLineDlg*>(QApplication::activeModalWidget()); },
                10000));
            auto* dialog = qobject_cast<CSiteLineDlg*>(QApplication::activeModalWidget());
            dialog->findChild<QLineEdit*>("lineName")->setText(Qt8(row.name));
            dialog->findChild<QLineEdit*>("lineLink")->setText(Qt8(row.link));
            dialog->findChild<QLineEdit*>("lineAddresses")->setText(Qt8(row.addresses));
            dialog->findChild<QAbstractButton*>(ControlName(1))->click();
            if (dialog->isVisible()) {
                said = dialog->findChild<QLabel*>("problem")->text();
                if (QWidget* focus = dialog->focusWidget())
                    said += ":" + focus->objectName();
                dialog->reject();
            }
        });
        Button(button)->click();
        return said;
    }
    // Selects the first shown terminal of the line.
    void SelectLine(const QString& line) {
        for (int r = 0; r < Shown()->rowCount(); ++r) {
            if (Shown()->index(r, CSiteModel::kLine).data().toString() == line) {
                Site()->Table()->selectRow(r);
                return;
            }
        }
        ADD_FAILURE() << "no line " << line.toStdString();
    }
    static std::string Read(const std::string& path) {
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
        return file.readAll().toStdString();
    }

    // Line and address of each shown row.
    std::vector<QString> ShownTerminals() {
        std::vector<QString> terminals;
        for (const QStringList& row : ShownRows())
            terminals.push_back(row[CSiteModel::kLine] + " " + row[CSiteModel::kAddress]);
        return terminals;
    }

    std::shared_ptr<Line> east_;
    std::shared_ptr<Line> west_;
    std::unique_ptr<ConverterEndpoint> eastConverter_;
    std::unique_ptr<ConverterEndpoint> westConverter_;
};

TEST_F(SiteWindowTest, ShowsEachTerminalOfTheSiteAsItAnswers) {
    auto* button = window_->findChild<QAbstractButton*>("siteButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "站点");
    button->click();
    EXPECT_TRUE(Site()->isVisible());
    EXPECT_EQ(Site()->windowTitle(), "站点");
    const QString mainIp = Find<QLineEdit>(window_.get(), 1033)->text();

    OpenFile(SiteFile());
    ASSERT_EQ(Shown()->rowCount(), 6);
    EXPECT_EQ(ShownTerminals(),
              (std::vector<QString>{"east 1", "east 2", "east 3", "east 4", "west 1", "west 2"}));
    EXPECT_EQ(ShownRows()[0][CSiteModel::kStatus], "");

    // west's rows are in while east still waits for its two silent addresses.
    Button("siteRefresh")->click();
    ASSERT_TRUE(Site()->RoundRunning());
    ASSERT_TRUE(ProcessUntil(
        [&] { return ShownRows()[5][CSiteModel::kStatus] == "错误码：0x05 请求码：0x62"; }));
    EXPECT_TRUE(Site()->RoundRunning());
    EXPECT_EQ(ShownRows()[3][CSiteModel::kStatus], "刷新中");
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }));

    struct Want {
        const char* status;
        const char* version;
        const char* gid;
        const char* drift;
        bool attention;
    };
    const Want want[] = {
        // The GID as the log shows it (GidText).
        {"应答", "0x0301", "00 00 22 E1 A5 00 00 00", "+45", false},
        {"无应答", "", "", "", true},
        {"应答", "0x0300", "00 00 22 E3 A5 00 00 00", "+300", true},
        {"无应答", "", "", "", true},
        {"应答", "0x0300", "00 00 22 B1 A5 00 00 00", "+0", false},
        {"错误码：0x05 请求码：0x62", "0x0300", "00 00 22 B2 A5 00 00 00", "+0", true},
    };
    const std::vector<QStringList> rows = ShownRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        const QStringList& row = rows[i];
        const Want& w = want[i];
        SCOPED_TRACE(Text(row));
        EXPECT_EQ(row[CSiteModel::kStatus], w.status);
        EXPECT_EQ(row[CSiteModel::kVersion], w.version);
        EXPECT_EQ(row[CSiteModel::kGid], w.gid);
        // A whole second may tick between the terminal's reply and this computer's clock.
        if (QString(w.drift) == "+0")
            EXPECT_TRUE(row[CSiteModel::kDrift] == "+0" || row[CSiteModel::kDrift] == "+1" ||
                        row[CSiteModel::kDrift] == "-1");
        else
            EXPECT_TRUE(row[CSiteModel::kDrift].isEmpty() == QString(w.drift).isEmpty() &&
                        std::abs(row[CSiteModel::kDrift].toInt() - QString(w.drift).toInt()) <= 1);
        const bool answered = QString(w.status) != "无应答";
        EXPECT_EQ(row[CSiteModel::kClock].isEmpty(), !answered);
        EXPECT_EQ(row[CSiteModel::kLastAnswer].isEmpty(), !answered);
        EXPECT_TRUE(row[CSiteModel::kLastAction].startsWith("刷新 "));
        const QModelIndex cell = Shown()->index(static_cast<int>(i), CSiteModel::kStatus);
        EXPECT_EQ(cell.data(Qt::BackgroundRole).isValid(), w.attention);
    }
    EXPECT_EQ(Site()->findChild<QProgressBar*>("siteProgress")->value(), 6);
    EXPECT_EQ(Site()->CountText(), "6 台终端，4 台需注意");
    // The window's own link is as it was.
    EXPECT_EQ(Find<QLineEdit>(window_.get(), 1033)->text(), mainIp);
    EXPECT_TRUE(boxes_.shown.isEmpty()) << boxes_.shown.join('\n').toStdString();
}

TEST_F(SiteWindowTest, FiltersToTheAnomaliesAndSortsByAnyColumn) {
    OpenFile(SiteFile());
    Refresh();
    auto* only = Site()->findChild<QCheckBox*>("siteAttentionOnly");
    only->click();
    EXPECT_EQ(ShownTerminals(), (std::vector<QString>{"east 2", "east 3", "east 4", "west 2"}));
    EXPECT_EQ(Site()->CountText(), "6 台终端，4 台需注意（显示 4 台）");
    // A wider bound for the clocks: east 3's five minutes are within it.
    Site()->findChild<QSpinBox*>("siteMaxDrift")->setValue(600);
    EXPECT_EQ(ShownTerminals(), (std::vector<QString>{"east 2", "east 4", "west 2"}));
    Site()->findChild<QSpinBox*>("siteMaxDrift")->setValue(60);
    only->click();
    ASSERT_EQ(Shown()->rowCount(), 6);

    // Each group of terminals follows the one before, in any order within it (equal keys).
    struct Sort {
        int column;
        Qt::SortOrder order;
        std::vector<std::set<QString>> groups;
    };
    const Sort sorts[] = {
        {CSiteModel::kAddress,
         Qt::AscendingOrder,
         {{"east 1", "west 1"}, {"east 2", "west 2"}, {"east 3"}, {"east 4"}}},
        {CSiteModel::kLine,
         Qt::DescendingOrder,
         {{"west 2"}, {"west 1"}, {"east 4"}, {"east 3"}, {"east 2"}, {"east 1"}}},
        // By number: +300 before +45.
        {CSiteModel::kDrift, Qt::DescendingOrder, {{"east 3"}, {"east 1"}}},
        // 应答 < 无应答 < 错误码 as text.
        {CSiteModel::kStatus, Qt::DescendingOrder, {{"west 2"}, {"east 2", "east 4"}}},
    };
    for (const Sort& s : sorts) {
        Site()->Table()->horizontalHeader()->setSortIndicator(s.column, s.order);
        const std::vector<QString> shown = ShownTerminals();
        size_t at = 0;
        for (const std::set<QString>& group : s.groups) {
            ASSERT_LE(at + group.size(), shown.size());
            const std::set<QString> got(shown.begin() + static_cast<long>(at),
                                        shown.begin() + static_cast<long>(at + group.size()));
            EXPECT_EQ(got, group) << "column " << s.column << " from row " << at;
            at += group.size();
        }
    }
    // The drift column sorts by number, silent terminals last.
    Site()->Table()->horizontalHeader()->setSortIndicator(CSiteModel::kDrift, Qt::AscendingOrder);
    const std::vector<QString> byDrift = ShownTerminals();
    EXPECT_EQ(byDrift.back(), "east 3");
    EXPECT_TRUE((byDrift[0] == "east 2" && byDrift[1] == "east 4") ||
                (byDrift[0] == "east 4" && byDrift[1] == "east 2"));
}

TEST_F(SiteWindowTest, ARefusedLinesFileLeavesTheTableAndSaysWhatVktmSays) {
    OpenFile(SiteFile());
    Refresh();
    const std::vector<QStringList> before = ShownRows();
    struct Bad {
        const char* name;
        std::string text;
    };
    const Bad bad[] = {
        {"twice.txt", "a tcp://10.0.0.1 1\na tcp://10.0.0.2 2\n"},
        {"empty.txt", "# nothing\n"},
        {"range.txt", "a tcp://10.0.0.1 5-3\n"},
        {"bus.txt", "a " + Link(*eastConverter_) + " 1\nb " + Link(*eastConverter_) + " 2\n"},
    };
    for (const Bad& b : bad) {
        boxes_.shown.clear();
        const std::string path = Write(b.name, b.text);
        OpenFile(path);
        ASSERT_EQ(boxes_.shown.size(), 1) << b.name;
        // vktm in the window's language.
        const VktmRun vktm = RunVktm({"--lines", path, "state"}, {{"LANGUAGE", "zh_CN"}});
        EXPECT_EQ(vktm.err.substr(0, vktm.err.find('\n')),
                  "vktm: " + boxes_.shown[0].toStdString());
        EXPECT_EQ(ShownRows(), before) << b.name;
    }
    EXPECT_TRUE(Site()->FilePath().endsWith("site.txt"));
}

TEST_F(SiteWindowTest, ExportsTheShownRowsAsCsv) {
    OpenFile(SiteFile());
    Refresh();
    Site()->findChild<QCheckBox*>("siteAttentionOnly")->click();
    Site()->Table()->horizontalHeader()->setSortIndicator(CSiteModel::kLine, Qt::DescendingOrder);
    const QString path = QString::fromStdString(Write("site.csv", ""));
    chooser_.Answer({path});
    Button("siteExport")->click();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto records = ReadCsvFile(file.readAll());
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], (QStringList{"线路", "地址", "状态", "版本", "GID", "时钟", "时差",
                                       "最后应答", "最后操作", "异常"}));
    const std::vector<QStringList> rows = ShownRows();
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(records[i + 1], QStringList(rows[i]) << "1") << Text(records[i + 1]);
    EXPECT_EQ(records[1][CSiteModel::kLine], "west");
    EXPECT_TRUE(Log().find("已保存到 " + path.toStdString()) != std::string::npos) << Log();
}

// 通信监视 takes the groups of every line's thread at once: each row names the line whose link
// it went over, and the main window's own link is named as such.
TEST_F(SiteWindowTest, TheTrafficViewNamesTheLineOfEachGroup) {
    CTrafficView* traffic = window_->Traffic();
    PollState();
    OpenFile(SiteFile());
    Refresh();
    traffic->Drain();
    std::map<QString, QStringList> opened;  // the 打开 rows' meanings by line
    std::set<QString> lines;
    for (const TrafficRow& r : traffic->Model()->Rows()) {
        lines.insert(r.line);
        if (r.direction == "打开")
            opened[r.line] << r.meaning;
    }
    EXPECT_EQ(lines, (std::set<QString>{"east", "west", "主窗口"}));
    // Each line's link opened to its own converter.
    for (const auto& [name, converter] :
         {std::pair{"east", eastConverter_.get()}, std::pair{"west", westConverter_.get()}}) {
        const QString port = QStringLiteral(":%1").arg(converter->TcpPort());
        ASSERT_EQ(opened[name].size(), 1) << name << " " << opened[name].join('|').toStdString();
        EXPECT_TRUE(opened[name][0].contains(port)) << opened[name][0].toStdString();
    }
    // The column as shown, after the time.
    const QAbstractItemModel* shown = traffic->Table()->model();
    EXPECT_EQ(shown->headerData(1, Qt::Horizontal).toString(), "线路");
    std::set<QString> shownLines;
    for (int r = 0; r < shown->rowCount(); ++r)
        shownLines.insert(shown->index(r, 1).data().toString());
    EXPECT_EQ(shownLines, lines);
}

TEST_F(SiteWindowTest, CancelStopsEveryLineBetweenTwoExchanges) {
    // Nineteen silent addresses: two seconds each, unless stopped.
    OpenFile(Write("slow.txt", "east " + Link(*eastConverter_) + " 1,2,4-21\nwest " +
                                   Link(*westConverter_) + " 3-20\n"));
    Button("siteRefresh")->click();
    auto* progress = Site()->findChild<QProgressBar*>("siteProgress");
    ASSERT_TRUE(ProcessUntil([&] { return progress->value() >= 2; }));
    Button("siteCancel")->click();
    EXPECT_FALSE(Button("siteCancel")->isEnabled());
    // Each line ends after the poll in hand; far less than the 76 s of the whole round.
    ASSERT_TRUE(ProcessUntil([&] { return !Site()->RoundRunning(); }, 20000));
    int stopped = 0;
    for (const QStringList& row : ShownRows())
        stopped += row[CSiteModel::kStatus] == "已取消" ? 1 : 0;
    EXPECT_GE(stopped, 30);
    EXPECT_EQ(ShownRows()[0][CSiteModel::kStatus], "应答");
    EXPECT_EQ(progress->value(), progress->maximum());
    EXPECT_TRUE(Button("siteRefresh")->isEnabled());
}

TEST_F(SiteWindowTest, LeavesTheLineTheMainWindowIsUsingAlone) {
    OpenFile(SiteFile());
    // The window polls a silent address of east's converter: two seconds on that line.
    SetText(window_.get(), 1033, QString::fromStdString(eastConverter_->Ip()));
    SetText(window_.get(), 1008, QString::number(eastConverter_->TcpPort()));
    SetText(window_.get(), 1009, "9");
    Find<QAbstractButton>(window_.get(), 1010)->click();
    ASSERT_TRUE(window_->Runner().Busy());
    Refresh();
    const std::vector<QStringList> rows = ShownRows();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rows[i][CSiteModel::kStatus], "主窗口正在使用该线路") << i;
    EXPECT_EQ(rows[4][CSiteModel::kStatus], "应答");
    WaitIdle();
    // Idle, the window leaves the line to the site.
    Refresh();
    EXPECT_EQ(ShownRows()[0][CSiteModel::kStatus], "应答");
}

TEST_F(SiteWindowTest, WritesTheLinesBackAndReopensTheFileInTheNextWindow) {
    const std::string original = SiteFile();
    window_->findChild<QAbstractButton*>("siteButton")->click();
    OpenFile(original);
    const QString copy = QString::fromStdString(Write("copy.txt", ""));
    chooser_.Answer({copy});
    Button("siteSaveAs")->click();
    // Unchanged, the file is written as it was, its comment kept.
    EXPECT_EQ(Read(copy.toStdString()), Read(original));
    EXPECT_EQ(Site()->FilePath(), copy);
    EXPECT_TRUE(Log().find("已保存到 " + copy.toStdString()) != std::string::npos) << Log();
    Site()->findChild<QSpinBox*>("siteMaxDrift")->setValue(90);
    Site()->resize(700, 380);
    window_->reject();
    window_.reset();

    window_ = std::make_unique<CTestDlg>(chooser_, boxes_);
    window_->show();
    EXPECT_TRUE(Site()->isVisible());
    // As tall as it was left; placed beside the window, it may be narrowed to the room there.
    EXPECT_EQ(Site()->height(), 380);
    EXPECT_EQ(Site()->FilePath(), copy);
    EXPECT_EQ(Shown()->rowCount(), 6);
    EXPECT_EQ(Site()->findChild<QSpinBox*>("siteMaxDrift")->value(), 90);

    // A remembered file that no longer reads says so in the log, not in a box.
    Site()->close();
    EXPECT_FALSE(window_->findChild<QAbstractButton*>("siteButton")->isChecked());
    QFile::remove(copy);
    window_.reset();
    window_ = std::make_unique<CTestDlg>(chooser_, boxes_);
    EXPECT_EQ(Shown()->rowCount(), 0);
    EXPECT_TRUE(Log().find("站点：" + copy.toStdString() + ": 无法读取线路文件") !=
                std::string::npos)
        << Log();
    EXPECT_TRUE(boxes_.shown.isEmpty());
}

// The reader's message for `text`, without the row's number ("第 4 行：", in the window's
// language).
std::string ReaderSays(const std::string& text) {
    try {
        ReadLinesText(text, kDefaultTcpPort);
    } catch (const LinesFileError& e) {
        const std::string said = e.what();
        const std::string colon = "：";
        const size_t at = said.find(colon);
        return at == std::string::npos ? said : said.substr(at + colon.size());
    }
    return "accepted";
}

TEST_F(SiteWindowTest, TheEditorRefusesWhatTheReaderRefusesNamingTheField) {
    const std::string path = SiteFile();
    const std::string original = Read(path);
    OpenFile(path);
    Refresh();
    const std::vector<QStringList> before = ShownRows();
    // east's bus, spelled otherwise.
    const std::string eastBus = Link(*eastConverter_) + ",echo=on";
    struct Bad {
        const char* button;  // siteAdd: after the last row; siteChange: in place of west
        LinesRow row;
        const char* field;   // as the dialog names it
        const char* object;  // the field, which has the focus
    };
    const Bad bad[] = {
        {"siteAdd", {"my line", "tcp://10.0.0.9", "1"}, "名称", "lineName"},
        {"siteAdd", {"west", "tcp://10.0.0.9", "1"}, "名称", "lineName"},
        {"siteAdd", {"south", "com4", "1"}, "链路", "lineLink"},
        {"siteAdd", {"south", "tcp://10.0.0.9", "1,3-2"}, "地址", "lineAddresses"},
        {"siteAdd", {"south", eastBus, "5"}, "链路", "lineLink"},
        {"siteChange", {"west", eastBus, "1,2"}, "链路", "lineLink"},
    };
    for (const Bad& b : bad) {
        const std::string row = b.row.name + " " + b.row.link + " " + b.row.addresses + "\n";
        SCOPED_TRACE(row);
        const std::string file =
            std::string(b.button) == "siteAdd"
                ? original + row
                : "# the two lines\neast " + Link(*eastConverter_) + " 1-4\n" + row;
        const std::string says = ReaderSays(file);
        ASSERT_NE(says, "accepted");
        SelectLine("west");
        EXPECT_EQ(EditLine(b.button, b.row).toStdString(),
                  std::string(b.field) + "：" + says + ":" + b.object);
        EXPECT_EQ(ShownRows(), before);
        EXPECT_FALSE(Site()->Unsaved());
        EXPECT_EQ(Site()->windowTitle(), "站点");
    }
    Button("siteSave")->click();
    EXPECT_EQ(Read(path), original);
}

TEST_F(SiteWindowTest, AddsChangesAndRemovesLinesAndSavesKeepingTheComments) {
    const std::string path = SiteFile();
    const std::string original = Read(path);
    OpenFile(path);
    Refresh();
    EXPECT_FALSE(Button("siteChange")->isEnabled());

    EXPECT_EQ(EditLine("siteAdd", {"south", "tcp://10.0.0.9", "5,6,7"}), "");
    EXPECT_TRUE(Site()->Unsaved());
    EXPECT_EQ(Site()->windowTitle(), "站点 — 未保存");
    EXPECT_EQ(ShownTerminals(),
              (std::vector<QString>{"east 1", "east 2", "east 3", "east 4", "west 1", "west 2",
                                    "south 5", "south 6", "south 7"}));
    // The other lines' terminals keep what the round learned.
    EXPECT_EQ(ShownRows()[0][CSiteModel::kStatus], "应答");
    EXPECT_EQ(ShownRows()[6][CSiteModel::kStatus], "");
    Button("siteSave")->click();
    // As typed: without a port the line keeps taking the run's (vktm --tcp-port).
    EXPECT_EQ(Read(path), original + "south tcp://10.0.0.9 5,6,7\n");
    EXPECT_EQ(LoadLinesFile(path, kDefaultTcpPort).size(), 3u);
    EXPECT_FALSE(Site()->Unsaved());
    EXPECT_EQ(Site()->windowTitle(), "站点");
    EXPECT_TRUE(Log().find("已保存到 " + path) != std::string::npos) << Log();

    // A changed line's terminals start afresh; the others keep theirs.
    SelectLine("east");
    EXPECT_EQ(EditLine("siteChange", {"east", Link(*eastConverter_), "1-2"}), "");
    EXPECT_EQ(ShownTerminals(), (std::vector<QString>{"east 1", "east 2", "west 1", "west 2",
                                                      "south 5", "south 6", "south 7"}));
    EXPECT_EQ(ShownRows()[0][CSiteModel::kStatus], "");
    EXPECT_EQ(ShownRows()[2][CSiteModel::kStatus], "应答");

    // Removing asks first; 否 keeps the line.
    SelectLine("west");
    Button("siteRemove")->click();
    ASSERT_EQ(boxes_.asked.size(), 1);
    EXPECT_EQ(boxes_.asked[0], "删除线路 west（2 台终端）？");
    EXPECT_EQ(Shown()->rowCount(), 7);
    boxes_.answers = {true};
    SelectLine("west");
    Button("siteRemove")->click();
    EXPECT_EQ(ShownTerminals(),
              (std::vector<QString>{"east 1", "east 2", "south 5", "south 6", "south 7"}));
    EXPECT_EQ(Site()->windowTitle(), "站点 — 未保存");
    Button("siteSave")->click();
    EXPECT_EQ(Read(path), "# the two lines\neast " + Link(*eastConverter_) +
                              " 1-2\nsouth tcp://10.0.0.9 5,6,7\n");
    EXPECT_TRUE(boxes_.shown.isEmpty()) << boxes_.shown.join('\n').toStdString();
}

TEST_F(SiteWindowTest, AsksBeforeUnsavedChangesAreLost) {
    const std::string path = SiteFile();
    const std::string original = Read(path);
    auto* siteButton = window_->findChild<QAbstractButton*>("siteButton");
    siteButton->click();
    OpenFile(path);
    // Unchanged, nothing is asked.
    Site()->close();
    EXPECT_FALSE(Site()->isVisible());
    EXPECT_TRUE(boxes_.asked.isEmpty());
    siteButton->click();

    const QString question = "线路文件有尚未保存的修改，是否保存？";
    ASSERT_EQ(EditLine("siteAdd", {"south", "tcp://10.0.0.9", "5"}), "");
    // 取消: the window stays open, the change in it.
    boxes_.saveAnswers = {SaveAnswer::Cancel};
    Site()->close();
    EXPECT_TRUE(Site()->isVisible());
    EXPECT_EQ(boxes_.asked, QStringList{question});
    EXPECT_EQ(Shown()->rowCount(), 7);
    // Opening another file asks first; 取消 there, and no file is chosen.
    const size_t requests = chooser_.requests.size();
    boxes_.saveAnswers = {SaveAnswer::Cancel};
    Button("siteOpen")->click();
    EXPECT_EQ(boxes_.asked.size(), 2);
    EXPECT_EQ(chooser_.requests.size(), requests);
    EXPECT_TRUE(Site()->Unsaved());
    // 否: closed, and shown again it shows the file as it is.
    boxes_.saveAnswers = {SaveAnswer::Discard};
    Site()->close();
    EXPECT_FALSE(Site()->isVisible());
    EXPECT_FALSE(Site()->Unsaved());
    EXPECT_EQ(Shown()->rowCount(), 6);
    EXPECT_EQ(Read(path), original);

    // Closing the main window asks too; 是 saves.
    siteButton->click();
    ASSERT_EQ(EditLine("siteAdd", {"south", "tcp://10.0.0.9", "5"}), "");
    boxes_.saveAnswers = {SaveAnswer::Cancel};
    window_->reject();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(boxes_.asked.size(), 4);
    boxes_.saveAnswers = {SaveAnswer::Save};
    window_->reject();
    EXPECT_FALSE(window_->isVisible());
    EXPECT_EQ(Read(path), original + "south tcp://10.0.0.9 5\n");
}

// Another editor changes the file while it is open here: saving asks, and each answer does
// what it says. Size and time may stay the same; the bytes tell.
TEST_F(SiteWindowTest, AsksBeforeWritingOverAFileChangedByAnotherProgram) {
    const std::string path = SiteFile();
    const std::string original = Read(path);
    OpenFile(path);
    // The same size and modification time, other bytes.
    const auto changedElsewhere = [&] {
        std::string other = original;
        other.replace(other.find("# the two lines"), 15, "# the 2 lines!!");
        const QDateTime modified = QFileInfo(QString::fromStdString(path)).lastModified();
        Write(std::filesystem::path(path).filename().string(), other);
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        return other;
    };
    const std::string theirs = changedElsewhere();
    ASSERT_EQ(EditLine("siteAdd", {"south", "tcp://10.0.0.9", "5"}), "");
    const QString question = QString::fromStdString(
        "线路文件 " + path +
        " 在打开后已被其他程序修改。\n重新读取：放弃本窗口的修改，显示文件现在的内容；\n"
        "覆盖：用本窗口的内容替换文件，其他程序的修改将丢失。");

    // 取消 (the safe answer): nothing written, the change kept here.
    Button("siteSave")->click();
    EXPECT_EQ(boxes_.asked, QStringList{question});
    EXPECT_EQ(Read(path), theirs);
    EXPECT_TRUE(Site()->Unsaved());
    // 重新读取: the file as it is now, this window's change let go.
    boxes_.choices = {0};
    Button("siteSave")->click();
    EXPECT_EQ(Read(path), theirs);
    EXPECT_FALSE(Site()->Unsaved());
    EXPECT_EQ(Shown()->rowCount(), 6);
    // Read again, it is this window's own: saved without a question.
    ASSERT_EQ(EditLine("siteAdd", {"south", "tcp://10.0.0.9", "5"}), "");
    Button("siteSave")->click();
    EXPECT_EQ(boxes_.asked.size(), 2);
    EXPECT_EQ(Read(path), theirs + "south tcp://10.0.0.9 5\n");
    // Changed again: 覆盖 writes this window's text over it.
    Write(std::filesystem::path(path).filename().string(), original);
    ASSERT_EQ(EditLine("siteAdd", {"north", "tcp://10.0.0.8", "6"}), "");
    boxes_.choices = {1};
    Button("siteSave")->click();
    EXPECT_EQ(boxes_.asked.size(), 3);
    EXPECT_EQ(Read(path), theirs + "south tcp://10.0.0.9 5\nnorth tcp://10.0.0.8 6\n");
    EXPECT_FALSE(Site()->Unsaved());
}

// A file the reader would refuse is not written: a row added to a file just under the bound.
TEST_F(SiteWindowTest, RefusesToSaveWhatVktmWouldRefuseToRead) {
    std::string text = "# the two lines\neast " + Link(*eastConverter_) + " 1-4\n";
    const std::string row = "south tcp://10.0.0.9 5\n";
    // Padded so that the row makes it one byte too many.
    text += "#" + std::string(kMaxLinesFileBytes + 1 - text.size() - row.size() - 2, 'x') + "\n";
    ASSERT_EQ(text.size() + row.size(), kMaxLinesFileBytes + 1);
    const std::string path = Write("big.txt", text);
    OpenFile(path);
    ASSERT_EQ(Site()->FilePath().toStdString(), path);
    ASSERT_EQ(EditLine("siteAdd", {"south", "tcp://10.0.0.9", "5"}), "");
    Button("siteSave")->click();
    EXPECT_EQ(boxes_.shown, QStringList{QString::fromStdString(path + ": 线路文件大于 4 MB")});
    EXPECT_EQ(Read(path), text);
    EXPECT_TRUE(Site()->Unsaved());
}

}  // namespace
}  // namespace uitest
