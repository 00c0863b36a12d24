// "通信监视" against the simulated line: rows for the real groups in converter and serial
// (pseudo-terminal) mode, collected records with their fields, a fault highlighted and kept by the
// faults-only filter, saved text and CSV read back, the bounded history, and clearing; a count that
// follows the filter, a scan's silent addresses as silences, the newest rows on reopening, and its
// place beside the window.
#include <QFile>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTableView>
#include <set>

#include "csv_reader.h"
#include "gui_fixture.h"
#include "sim/frame.h"
#include "sim/pty_endpoint.h"
#include "window_placement.h"

namespace uitest {
namespace {

QStringList Meanings(const CTrafficModel& model) {
    QStringList meanings;
    for (const TrafficRow& r : model.Rows())
        meanings << r.meaning;
    return meanings;
}

bool HasFault(const CTrafficModel& model) {
    for (const TrafficRow& r : model.Rows()) {
        if (r.fault)
            return true;
    }
    return false;
}

class TrafficView : public WindowTest {
  protected:
    CTrafficView* View() { return window_->Traffic(); }
    // Shows the view with its button and waits until a fault row has come in.
    void WaitForFault() {
        ASSERT_TRUE(ProcessUntil([&] { return HasFault(*View()->Model()); }))
            << Meanings(*View()->Model()).join('\n').toStdString();
    }
    QAbstractButton* Button() { return window_->findChild<QAbstractButton*>("trafficButton"); }
    QString Count() { return View()->findChild<QLabel*>("trafficCount")->text(); }
    void Scan(int from, int to) {
        QWidget* page = Tab("线路扫描");
        Find<QSpinBox>(page, 1061)->setValue(from);
        Find<QSpinBox>(page, 1062)->setValue(to);
        Press(page, 1063);
        View()->Drain();  // the link queued every group before the action ended
    }
    QByteArray Saved(const char* button, const QString& name) {
        const QString path = QString::fromStdString(scratch_.Write(name.toStdString(), {}));
        chooser_.Answer({path});
        View()->findChild<QAbstractButton*>(button)->click();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }
};

TEST_F(TrafficView, ShowsEachGroupOfTheConverterLinkAndMarksABadChecksum) {
    auto* button = window_->findChild<QAbstractButton*>("trafficButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(View()->isVisible());
    button->click();
    EXPECT_TRUE(View()->isVisible());
    EXPECT_EQ(View()->windowTitle(), "通信监视");

    line_->AddFault(1, FaultRule{0x62, Fault{FaultKind::BadChecksum, {}}, 1});
    PollState();
    Press(Tab("设备信息"), 1012);
    WaitForFault();
    const CTrafficModel& model = *View()->Model();
    const auto& rows = model.Rows();
    const auto bad = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.fault; });
    EXPECT_EQ(bad->direction, "收");
    EXPECT_EQ(bad->meaning, "应答 0x62 读版本；版本 0x0300；校验错");
    // The whole reply is one row, its inverted check byte last.
    Bytes wire = EncodeFrame(Frame{0x62, {0x03, 0x00}});
    wire.back() ^= 0xFF;
    EXPECT_EQ(bad->hex, QString::asprintf("62 02 03 00 %02X", wire.back()));
    const int badRow = static_cast<int>(bad - rows.begin());
    EXPECT_TRUE(model.data(model.index(badRow, 4), Qt::BackgroundRole).isValid());
    EXPECT_FALSE(model.data(model.index(0, 4), Qt::BackgroundRole).isValid());
    const QStringList meanings = Meanings(model);
    EXPECT_TRUE(meanings.contains("转换器：地址字节（标记校验） 应答 0x01"));
    EXPECT_TRUE(meanings.contains("地址 1"));
    EXPECT_TRUE(meanings.contains("请求 0x62 读版本"));

    // Faults only: the view keeps the bad reply and nothing else.
    auto* only = View()->findChild<QAbstractButton*>("trafficFaultsOnly");
    only->click();
    QAbstractItemModel* shown = View()->Table()->model();
    ASSERT_EQ(shown->rowCount(), 1);
    EXPECT_EQ(shown->index(0, 4).data().toString(), bad->meaning);
    const QByteArray faultsText = Saved("trafficSaveText", "faults.txt");
    EXPECT_EQ(
        faultsText,
        (bad->time + "\t主窗口\t收\t" + bad->hex + "\t故障：" + bad->meaning + "\n").toUtf8());
    only->click();
    EXPECT_EQ(shown->rowCount(), model.rowCount());

    // The CSV holds every row as the model has it, after a byte-order mark.
    const auto records = ReadCsvFile(Saved("trafficSaveCsv", "traffic.csv"));
    ASSERT_EQ(records.size(), rows.size() + 1);
    EXPECT_EQ(records[0], (QStringList{"时间", "线路", "方向", "字节", "含义", "故障"}));
    for (size_t i = 0; i < rows.size(); ++i) {
        const TrafficRow& r = rows[i];
        EXPECT_EQ(records[i + 1],
                  (QStringList{r.time, r.line, r.direction, r.hex, r.meaning, r.fault ? "1" : "0"}))
            << Text(records[i + 1]);
    }

    View()->findChild<QAbstractButton*>("trafficClear")->click();
    EXPECT_EQ(model.rowCount(), 0);
    View()->close();
    EXPECT_FALSE(button->isChecked());
}

// Serial mode on a pseudo-terminal, a state reply with a bad check byte.
TEST(TrafficViewSerial, MarksABadStateReplyOnThePseudoTerminal) {
    auto line = std::make_shared<Line>(LineConfig{});
    line->AddFault(1, FaultRule{kStatePoll, Fault{FaultKind::BadChecksum, {}}, 1});
    PtyWindow on(line);
    ASSERT_TRUE(on.PollTerminal1());
    const CTrafficModel& model = *on.window.Traffic()->Model();
    ASSERT_TRUE(ProcessUntil([&] { return HasFault(model); }))
        << Meanings(model).join('\n').toStdString();
    const auto& rows = model.Rows();
    ASSERT_GE(rows.size(), 2u);
    // The link's own row first: which device it opened, and how.
    EXPECT_EQ(rows[0].direction, "打开");
    EXPECT_TRUE(rows[0].meaning.startsWith("链路打开：串口 1 /dev/pts/"))
        << rows[0].meaning.toStdString();
    EXPECT_EQ(rows[1].direction, "发 标记");
    EXPECT_EQ(rows[1].hex, "01");
    EXPECT_EQ(rows[1].meaning, "地址 1");
    const auto bad = std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.fault; });
    EXPECT_EQ(bad->meaning, "应答 0x61 状态应答；地址 1 错误码 0x00（已执行）请求码 0x00；校验错");
}

// The records a collection takes show with their fields: a trade's, and the goods record
// that follows it with its entries.
TEST_F(TrafficView, ShowsTheFieldsOfTheRecordsCollected) {
    const vktm::sim::GoodsEntry goods[] = {{3, 250}, {12, 5}};
    line_->With(1, [&](Terminal& t) { t.AddTrade(SomeTrade(), goods); });
    PollState();
    Press(Tab("交易记录"), 1020);
    Press(Tab("交易记录"), 1020);
    View()->Drain();
    const QStringList meanings = Meanings(*View()->Model());
    for (const char* wanted : {
             "应答 0x69 采集交易记录；交易类型 0x01 卡号 100044 终端号 1 卡流水号 2712847316 "
             "交易金额 15.23 余额 484.77 交易时间 2024-01-15 10:20:30 流水号 7",
             "应答 0x69 采集交易记录；商品辅助记录 流水号 7 商品 3:2.50 12:0.05",
         }) {
        EXPECT_TRUE(meanings.contains(QString::fromUtf8(wanted)))
            << wanted << "\n"
            << meanings.join('\n').toStdString();
    }
    EXPECT_FALSE(HasFault(*View()->Model()));
}

TEST_F(TrafficView, TheCountFollowsTheFilter) {
    const CTrafficModel& model = *View()->Model();
    auto* only = View()->findChild<QAbstractButton*>("trafficFaultsOnly");
    EXPECT_EQ(Count(), "0 行");
    line_->AddFault(1, FaultRule{0x62, Fault{FaultKind::BadChecksum, {}}, 1});
    PollState();
    Press(Tab("设备信息"), 1012);
    WaitForFault();
    View()->Drain();
    const int all = model.rowCount();
    EXPECT_EQ(Count(), QStringLiteral("%1 行").arg(all));
    only->click();
    EXPECT_EQ(Count(), QStringLiteral("1 / %1 行").arg(all));
    // More rows while filtered: the total grows, the faults shown stay one.
    PollState();
    View()->Drain();
    ASSERT_GT(model.rowCount(), all);
    EXPECT_EQ(Count(), QStringLiteral("1 / %1 行").arg(model.rowCount()));
    only->click();
    EXPECT_EQ(Count(), QStringLiteral("%1 行").arg(model.rowCount()));
    View()->findChild<QAbstractButton*>("trafficClear")->click();
    EXPECT_EQ(Count(), "0 行");
}

// The addresses a scan finds silent are silences; the same silence after an operator's own
// poll is a fault, what the operator should look at.
TEST_F(TrafficView, AScansSilentAddressesAreNoFaults) {
    Start(LineConfig{{1, 3}});
    Scan(1, 6);
    const CTrafficModel& model = *View()->Model();
    std::set<int> silent;
    int address = -1;
    for (const TrafficRow& r : model.Rows()) {
        if (r.meaning.startsWith("地址 "))
            address = r.meaning.mid(3).toInt();
        if (r.meaning == "静默：无应答")
            silent.insert(address);
        EXPECT_FALSE(r.fault) << r.meaning.toStdString();
    }
    EXPECT_EQ(silent, (std::set<int>{2, 4, 5, 6}));

    PollState(2);
    View()->Drain();
    const TrafficRow& last = model.Rows().back();
    EXPECT_TRUE(last.fault);
    EXPECT_TRUE(last.meaning.contains("超时：无应答")) << last.meaning.toStdString();
}

TEST_F(TrafficView, OpenedAgainItShowsTheNewestRows) {
    Button()->click();
    Scan(1, 40);  // more rows than the view shows at once
    QTableView* table = View()->Table();
    QScrollBar* bar = table->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    table->scrollToTop();
    Button()->click();  // closed while scrolled back
    ASSERT_FALSE(View()->isVisible());
    PollState();
    View()->Drain();
    Button()->click();
    ASSERT_TRUE(View()->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(bar->value(), bar->maximum());
    const QModelIndex newest = table->model()->index(table->model()->rowCount() - 1, 0);
    EXPECT_TRUE(table->viewport()->rect().intersects(table->visualRect(newest)));
}

// The view opens beside the window; a place clear of the window is kept when it opens again,
// one over the window is left for a place beside it.
TEST_F(TrafficView, OpensBesideTheWindow) {
    const QRect screen = window_->screen()->availableGeometry();
    window_->move(screen.topLeft());
    const auto besideOnScreen = [&] {
        const QRect view = View()->frameGeometry();
        const QRect main = window_->frameGeometry();
        EXPECT_TRUE(screen.contains(view));
        EXPECT_EQ(view.left(), main.right() + 1 + 8);
        EXPECT_EQ(view.top(), main.top());
    };
    View()->move(window_->pos());  // over the window, where a new window would open
    Button()->click();
    besideOnScreen();
    Button()->click();

    const QRect clear(QPoint(screen.left() + 10, window_->frameGeometry().bottom() + 10),
                      View()->minimumSizeHint() + QSize(10, 10));
    ASSERT_TRUE(screen.contains(clear));
    View()->setGeometry(clear);
    Button()->click();
    EXPECT_EQ(View()->geometry(), clear);
    Button()->click();

    View()->move(window_->pos() + QPoint(20, 20));
    Button()->click();
    besideOnScreen();
    EXPECT_NE(View()->pos(), window_->pos() + QPoint(20, 20));
}

TEST(TrafficPlace, BesideTheWindowWhereTheScreenHasRoom) {
    const QSize view(760, 420);
    struct Case {
        const char* name;
        QRect screen;
        QRect main;
        QRect placed;
    };
    const QRect full(0, 0, 1920, 1080);
    for (const Case& c : std::vector<Case>{
             {"right", full, {100, 100, 800, 600}, {908, 100, 760, 420}},
             {"left when the right is short", full, {1000, 100, 800, 600}, {232, 100, 760, 420}},
             {"the wider side, narrowed", full, {700, 0, 1200, 600}, {0, 0, 692, 420}},
             {"never below the least width, kept on the screen",
              full,
              {300, 0, 1300, 600},
              {1440, 0, 480, 420}},
             {"top kept on the screen", full, {100, -50, 800, 600}, {908, 0, 760, 420}},
             {"top kept above the bottom", full, {100, 900, 800, 600}, {908, 660, 760, 420}},
             {"a second screen", {1920, 0, 1280, 1024}, {2000, 50, 600, 400}, {2608, 50, 592, 420}},
             {"a screen smaller than the view",
              {0, 0, 640, 400},
              {0, 0, 300, 200},
              {160, 0, 480, 400}},
         }) {
        EXPECT_EQ(BesideRect(c.main, view, c.screen, 480, 8), c.placed) << c.name;
    }
}

TEST(TrafficModel, KeepsTheNewestRowsUpToItsCapacity) {
    CTrafficModel model(3);
    const auto rows = [](std::initializer_list<const char*> meanings) {
        std::vector<TrafficRow> r;
        for (const char* m : meanings)
            r.push_back({{}, {}, {}, {}, m, false});
        return r;
    };
    model.Append(rows({"a", "b"}));
    model.Append(rows({"c", "d"}));
    EXPECT_EQ(Meanings(model), (QStringList{"b", "c", "d"}));
    model.Append(rows({"e", "f", "g", "h"}));
    EXPECT_EQ(Meanings(model), (QStringList{"f", "g", "h"}));
}

}  // namespace
}  // namespace uitest
