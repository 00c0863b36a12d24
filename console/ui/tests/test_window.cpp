// The main window itself: start state, tab captions that fit, mode radios, minimum size, resize
// rules, Enter, masked passwords, the About box, saving the log, and closing during an action.
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QUrl>
#include <map>

#include "about_box.h"
#include "gui_fixture.h"
#include "sim/pty_endpoint.h"

namespace uitest {
namespace {

class FreshWindow : public ::testing::Test {
  protected:
    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
    CTestDlg window_{chooser_, boxes_};
};

TEST_F(FreshWindow, StartsInSerialModeWithTheDefaults) {
    window_.show();
    EXPECT_EQ(window_.windowTitle(), "VK-TM300 收费机测试软件");
    EXPECT_TRUE(Find<QAbstractButton>(&window_, 1024)->isChecked());
    EXPECT_FALSE(Find<QAbstractButton>(&window_, 1022)->isChecked());
    EXPECT_EQ(Find<QLineEdit>(&window_, 1006)->text(), "1");
    EXPECT_TRUE(Find<QLineEdit>(&window_, 1006)->isEnabled());
    auto* baud = Find<QComboBox>(&window_, 1023);
    EXPECT_TRUE(baud->isEditable());
    EXPECT_EQ(baud->currentText(), "19200");
    QStringList items;
    for (int i = 0; i < baud->count(); ++i)
        items << baud->itemText(i);
    EXPECT_EQ(items, (QStringList{"115200", "19200", "921600"}));
    EXPECT_EQ(Find<QLineEdit>(&window_, 1008)->text(), "1001");
    EXPECT_FALSE(Find<QLineEdit>(&window_, 1008)->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(&window_, 1033)->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(&window_, 1034)->isEnabled());
    EXPECT_EQ(Find<QComboBox>(&window_, 1034)->currentText(), "串口服务器");
    EXPECT_EQ(Find<QLineEdit>(&window_, 1033)->text(), "");
    EXPECT_EQ(Find<QLineEdit>(&window_, 1009)->text(), "");
    EXPECT_EQ(window_.Sheet()->currentIndex(), 0);
    EXPECT_EQ(window_.LogBox()->toPlainText(), "");

    const QStringList captions{"设备信息",       "设备任务号",   "卡配置",       "时间日期",
                               "日收入统计金额", "交易记录",     "人员类别信息", "读取FLASH",
                               "读错误记录",     "操作日志入库", "文件下载",     "线路扫描"};
    QStringList tabs;
    for (int i = 0; i < window_.Sheet()->count(); ++i)
        tabs << window_.Sheet()->tabText(i);
    EXPECT_EQ(tabs, captions);
    const LinkSnapshot s = window_.ReadLinkSettings();
    EXPECT_TRUE(s.serial);
    EXPECT_EQ(s.port, "1");
    EXPECT_EQ(s.baud, "19200");
}

TEST_F(FreshWindow, EveryTabCaptionFitsTheStartingWidth) {
    window_.show();
    const QTabBar* bar = window_.Sheet()->tabBar();
    const int last = bar->count() - 1;
    EXPECT_EQ(bar->tabRect(0).left(), 0);
    EXPECT_LE(bar->tabRect(last).right(), bar->width()) << bar->tabText(last).toStdString();
}

TEST_F(FreshWindow, ModeRadiosSwitchExactlyTheFourFields) {
    window_.show();
    std::map<QWidget*, bool> before;
    for (QWidget* w : window_.findChildren<QWidget*>())
        before[w] = w->isEnabled();
    auto* port = Find<QLineEdit>(&window_, 1006);
    auto* ip = Find<QLineEdit>(&window_, 1033);
    auto* tcp = Find<QLineEdit>(&window_, 1008);
    auto* kind = Find<QComboBox>(&window_, 1034);
    Find<QAbstractButton>(&window_, 1022)->click();
    EXPECT_FALSE(port->isEnabled());
    EXPECT_TRUE(ip->isEnabled());
    EXPECT_TRUE(tcp->isEnabled());
    EXPECT_TRUE(kind->isEnabled());
    EXPECT_FALSE(window_.ReadLinkSettings().serial);
    EXPECT_FALSE(window_.ReadLinkSettings().Rfc2217Mode());
    kind->setCurrentIndex(1);
    EXPECT_TRUE(window_.ReadLinkSettings().Rfc2217Mode());
    kind->setCurrentIndex(0);
    for (QWidget* w : window_.findChildren<QWidget*>()) {
        if (w != port && w != ip && w != tcp && w != kind && !ip->isAncestorOf(w) &&
            !tcp->isAncestorOf(w) && !kind->isAncestorOf(w)) {
            EXPECT_EQ(w->isEnabled(), before[w]) << w->objectName().toStdString();
        }
    }
    Find<QAbstractButton>(&window_, 1024)->click();
    for (QWidget* w : window_.findChildren<QWidget*>())
        EXPECT_EQ(w->isEnabled(), before[w]) << w->objectName().toStdString();
}

TEST_F(FreshWindow, RefusesToShrinkBelow600By450) {
    window_.show();
    EXPECT_EQ(window_.minimumSize(), QSize(600, 450));
    window_.resize(300, 200);
    EXPECT_GE(window_.width(), 600);
    EXPECT_GE(window_.height(), 450);
}

// Every shown widget's rectangle in window coordinates (hidden pages are laid out when first
// shown).
std::map<QWidget*, QRect> Places(QWidget* window) {
    std::map<QWidget*, QRect> places;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (w->isVisible())
            places[w] = QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    return places;
}

TEST_F(FreshWindow, ResizingMovesOnlyTheAnchoredControls) {
    window_.show();
    const QSize start = window_.size();
    const auto initial = Places(&window_);
    QWidget* log = window_.LogBox();
    QWidget* sheet = window_.SheetWindow();
    QWidget* tabs = window_.Sheet();
    QWidget* exit = Find<QWidget>(&window_, 2);
    const QRect logRect = log->geometry();
    const QRect sheetRect = sheet->geometry();
    const QRect tabRect = tabs->geometry();
    const QRect exitRect = exit->geometry();

    window_.resize(start + QSize(200, 150));
    EXPECT_EQ(log->geometry(), logRect.adjusted(0, 0, 200, 150));
    EXPECT_EQ(sheet->geometry(), sheetRect.adjusted(0, 0, 200, 0));
    EXPECT_EQ(tabs->geometry(), tabRect.adjusted(0, 0, 200, 0));
    EXPECT_EQ(exit->geometry(), exitRect.translated(200, 150));
    // The top strip stays where it was.
    for (int id : {1024, 1006, 1023, 1009, 1010, 1022, 1033, 1008, 1034})
        EXPECT_EQ(initial.at(Find<QWidget>(&window_, id)),
                  QRect(Find<QWidget>(&window_, id)->pos(), Find<QWidget>(&window_, id)->size()))
            << id;

    window_.resize(start);
    EXPECT_EQ(Places(&window_), initial);

    // A minimised window gets a zero size on some platforms; the next pass restores all.
    window_.Layout().Resize(0, 0);
    window_.showMinimized();
    window_.showNormal();
    window_.Layout().Resize(window_.width(), window_.height());
    EXPECT_EQ(window_.size(), start);
    EXPECT_EQ(Places(&window_), initial);
}

TEST_F(FreshWindow, EnterInAFieldKeepsTheWindowOpenEscClosesIt) {
    window_.show();
    auto* address = Find<QLineEdit>(&window_, 1009);
    address->setFocus();
    QTest::keyClick(address, Qt::Key_Return);
    QTest::keyClick(address, Qt::Key_Enter);
    EXPECT_TRUE(window_.isVisible());
    EXPECT_EQ(window_.result(), 0);
    QTest::keyClick(address, Qt::Key_Escape);
    EXPECT_FALSE(window_.isVisible());
}

TEST_F(FreshWindow, PasswordsAreMaskedEverywhere) {
    int passwords = 0;
    for (auto* edit : window_.findChildren<QLineEdit*>(ControlName(1014))) {
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        ++passwords;
    }
    EXPECT_EQ(passwords, 2);  // the two import pages; the dialog is tested with its page
}

TEST_F(FreshWindow, AboutBoxLinksTheReadme) {
    EXPECT_TRUE(QFile::exists(CAboutDlg::ReadmePath()));
    CAboutDlg about(&window_);
    auto* link = about.findChild<QLabel*>("readmeLink");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains("README.md"));
    // The link leads to the file that exists, not merely to some README.
    EXPECT_TRUE(link->text().contains(
        "href=\"" + QUrl::fromLocalFile(CAboutDlg::ReadmePath()).toString() + "\""))
        << link->text().toStdString();
}

TEST_F(WindowTest, SavesTheLogAsUtf8) {
    PollState();
    const std::string path = WriteFile("log.txt", {});
    chooser_.Answer({QString::fromStdString(path)});
    window_->LogBox()->SaveLog();
    QFile saved(QString::fromStdString(path));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), "错误码：0x00\t请求码：0x00\n");
    EXPECT_TRUE(boxes_.shown.isEmpty());
}

TEST_F(WindowTest, ActionControlsAreDisabledWhileAnActionRuns) {
    auto* state = Find<QAbstractButton>(window_.get(), 1010);
    auto* version = Find<QAbstractButton>(Tab("设备信息"), 1012);
    SetText(window_.get(), 1009, "1");
    state->click();
    EXPECT_FALSE(state->isEnabled());
    EXPECT_FALSE(version->isEnabled());
    EXPECT_TRUE(Find<QAbstractButton>(window_.get(), 2)->isEnabled());
    WaitIdle();
    EXPECT_TRUE(state->isEnabled());
    EXPECT_TRUE(version->isEnabled());
}

TEST_F(WindowTest, ClosingDuringAnActionWaitsForItThenCloses) {
    line_->AddFault(1, FaultRule{kStatePoll, Fault{FaultKind::Late, 300}, -1});
    SetText(window_.get(), 1009, "1");
    Find<QAbstractButton>(window_.get(), 1010)->click();
    window_->reject();
    EXPECT_TRUE(window_->isVisible());  // still waiting for the exchange
    ASSERT_TRUE(ProcessUntil([&] { return !window_->isVisible(); }));
    EXPECT_EQ(Log(), Lines({"错误码：0x00\t请求码：0x00"}));
}

// The window's own defaults (serial port 1, 19200 baud) on a simulated line that serves a
// pseudo-terminal, as scripts/run.sh opens it.
TEST(SerialDefaults, StatePollOnPort1ReachesThePseudoTerminal) {
    auto line = std::make_shared<Line>(LineConfig{});
    PtyEndpoint pty(line);
    setenv("VKTM_COM1", pty.SlavePath().c_str(), 1);
    ScriptedChooser chooser;
    RecordingBoxes boxes;
    CTestDlg window(chooser, boxes);
    window.show();
    Find<QLineEdit>(&window, 1009)->setText("1");
    Find<QAbstractButton>(&window, 1010)->click();
    ASSERT_TRUE(ProcessUntil([&] { return !window.Runner().Busy(); }));
    EXPECT_EQ(window.LogBox()->toPlainText().toStdString(), "错误码：0x00\t请求码：0x00\n");
}

}  // namespace
}  // namespace uitest
