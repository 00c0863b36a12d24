// Which terminal the next command goes to: after a line scan the one selected before it is
// selected again (or the log says it must be polled), the status line names the terminal the
// command reaches, and choosing a row of the scan table polls its terminal.
#include <QProgressBar>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "gui_fixture.h"
#include "scan_page.h"

namespace uitest {
namespace {

// As the operator's double-click comes: the first click, then the second.
void DoubleClick(QTableView* table, const QModelIndex& index) {
    const QPoint at = table->visualRect(index).center();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
}

class TerminalSelection : public WindowTest {
  protected:
    // A line with these terminals, each telling itself apart by its version.
    void StartLine(const std::vector<uint8_t>& addresses) {
        Start(LineConfig{addresses});
        for (uint8_t a : addresses)
            line_->With(a, [a](Terminal& t) { t.State().hardwareVersion = Version(a); });
    }
    static uint16_t Version(uint8_t address) { return static_cast<uint16_t>(0x0400 + address); }
    CPageScan* Scan(int from, int to) {
        auto* page = qobject_cast<CPageScan*>(Tab("线路扫描"));
        Find<QSpinBox>(page, 1061)->setValue(from);
        Find<QSpinBox>(page, 1062)->setValue(to);
        Press(page, 1063);
        return page;
    }
    // "读取设备版本号": what the status line said while it ran, and the terminal that got it.
    struct Reached {
        QString status;
        int terminal = -1;  // -1: none of the line's
    };
    Reached ReadVersion() {
        std::map<uint8_t, size_t> before;
        for (uint8_t a : line_->Addresses())
            before[a] = State(a).log.size();
        Reached r;
        Find<QAbstractButton>(Tab("设备信息"), 1012)->click();
        r.status = window_->StatusText();
        WaitIdle();
        for (uint8_t a : line_->Addresses()) {
            if (State(a).log.size() > before[a]) {
                EXPECT_EQ(r.terminal, -1) << "two terminals took one request";
                r.terminal = a;
            }
        }
        return r;
    }
    static QString Waiting(int terminal) {
        return QStringLiteral("读取设备版本号：等待设备 %1 应答，每次最长 3 秒").arg(terminal);
    }
};

TEST_F(TerminalSelection, AfterAScanTheNextCommandGoesWhereTheStatusLineSays) {
    struct Case {
        const char* name;
        std::vector<uint8_t> terminals;
        int polledBefore;  // -1: none
        const char* line;  // what the log says after the scan's polls
        int next;          // the terminal the next command goes to
        bool reached;      // whether that terminal is on the line to take it
    };
    for (const Case& c : std::vector<Case>{
             {"selected again", {2, 3, 5}, 3, "已重新选中扫描前的设备 3。", 3, true},
             // Outside the range, and the scan's last poll selected another.
             {"selected again from outside the range",
              {1, 9},
              9,
              "已重新选中扫描前的设备 9。",
              9,
              true},
             {"silent since",
              {1, 5},
              2,
              "扫描前的设备 2 未应答：发命令前请先读取设备状态。",
              2,
              false},
             // Nothing to come back to: the scan's last poll selected its range's end (a
             // converter's reads wait long enough that no address is polled twice).
             {"none before", {1, 5}, -1, "", 6, false},
         }) {
        StartLine(c.terminals);
        if (c.polledBefore >= 0)
            PollState(c.polledBefore);
        Scan(1, 6);
        const std::string log = Log();
        // Right before the scan's closing line.
        const std::string closing = "\n扫描设备地址 1-6：";
        const size_t said = log.find(*c.line ? "\n" + std::string(c.line) + closing : closing);
        EXPECT_NE(said, std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("扫描前") != std::string::npos, *c.line != 0) << c.name << "\n" << log;
        const Reached r = ReadVersion();
        EXPECT_EQ(r.status, Waiting(c.next)) << c.name;
        EXPECT_EQ(r.terminal, c.reached ? c.next : -1) << c.name;
        if (c.reached) {
            const QString version = QString::asprintf("设备版本号为：0x%04X", Version(c.next));
            EXPECT_NE(Log().find(version.toStdString()), std::string::npos) << c.name << "\n"
                                                                            << Log();
        }
    }
}

TEST_F(TerminalSelection, ACancelledScanSelectsTheTerminalAgainToo) {
    StartLine({4});
    PollState(4);
    auto* page = qobject_cast<CPageScan*>(Tab("线路扫描"));
    auto* progress = window_->findChild<QProgressBar*>("progress");
    Find<QAbstractButton>(page, 1063)->click();  // 1 to 255
    ASSERT_TRUE(ProcessUntil([&] { return progress->value() >= 8; }));
    window_->findChild<QAbstractButton*>("cancel")->click();
    WaitIdle();
    EXPECT_NE(Log().find("已重新选中扫描前的设备 4。\n扫描已取消。\n"), std::string::npos) << Log();
    EXPECT_EQ(ReadVersion().terminal, 4);
}

TEST_F(TerminalSelection, ChoosingARowOfTheScanTablePollsItsTerminal) {
    StartLine({2, 3, 5});
    PollState(2);
    CPageScan* page = Scan(1, 6);
    auto* table = Find<QTableView>(page, 1065);
    ASSERT_EQ(page->Rows().size(), 3);
    auto* address = Find<QLineEdit>(window_.get(), 1009);
    const struct {
        int row;
        int terminal;
        std::function<void(QTableView*, const QModelIndex&)> choose;
        const char* how;
    } choices[] = {
        {2, 5, DoubleClick, "double-click"},
        {1, 3,
         [](QTableView* t, const QModelIndex& i) {
             t->setFocus();
             t->setCurrentIndex(i);
             QTest::keyClick(t, Qt::Key_Return);
         },
         "Enter"},
    };
    for (const auto& c : choices) {
        window_->LogBox()->clear();
        c.choose(table, table->model()->index(c.row, 1));
        EXPECT_EQ(address->text(), QString::number(c.terminal)) << c.how;
        EXPECT_EQ(window_->StatusText(),
                  QStringLiteral("读取设备状态：等待设备 %1 应答，每次最长 2 秒").arg(c.terminal))
            << c.how;
        WaitIdle();
        EXPECT_EQ(Log().substr(0, 12), "错误码：") << c.how << "\n" << Log();
        const Reached r = ReadVersion();
        EXPECT_EQ(r.status, Waiting(c.terminal)) << c.how;
        EXPECT_EQ(r.terminal, c.terminal) << c.how;
    }

    // While an action runs the row waits: nothing is polled, and the log says so.
    line_->AddFault(3, FaultRule{kStatePoll, Fault{FaultKind::Late, 500}, 1});
    Find<QAbstractButton>(window_.get(), 1010)->click();
    ASSERT_TRUE(window_->Runner().Busy());
    DoubleClick(table, table->model()->index(2, 0));
    EXPECT_EQ(address->text(), "3");
    WaitIdle();
    EXPECT_NE(Log().find("命令进行中：结束后再选择设备 5。"), std::string::npos) << Log();
}

}  // namespace
}  // namespace uitest
