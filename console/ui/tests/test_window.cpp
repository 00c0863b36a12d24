// The main window itself: start state, tab captions that fit, mode radios, minimum size, resize
// rules, Enter, masked passwords, the About box, saving the log, and closing during an action.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QUrl>
#include <QWindow>
#include <map>

#include "about_box.h"
#include "application.h"
#include "dialog_units.h"
#include "gui_fixture.h"
#include "sim/pty_endpoint.h"

namespace uitest {
namespace {

// Fixture that builds the main window without showing it; tests that depend on layout or
// visibility call show() themselves.
class FreshWindow : public ::testing::Test {
  protected:
    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
    // The window is built from chooser_ and boxes_, so it has to stay declared after them: members
    // are constructed in declaration order.
    CTestDlg window_{chooser_, boxes_};
};

TEST_F(FreshWindow, StartsInSerialModeWithTheDefaults) {
    window_.show();
    EXPECT_EQ(window_.windowTitle(), "VK-TM300 收费机测试软件");
    // 1024 is the serial radio and 1022 the IP radio, as the mode test below names them; exactly
    // one of them starts checked.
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
    EXPECT_EQ(items, (QStringList{"9600", "19200", "38400", "57600", "115200", "921600"}));
    EXPECT_EQ(Find<QLineEdit>(&window_, 1008)->text(), "1001");
    // In serial mode the network fields (1008, 1033, 1034) start disabled but still hold their
    // defaults, for example TCP port 1001.
    EXPECT_FALSE(Find<QLineEdit>(&window_, 1008)->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(&window_, 1033)->isEnabled());
    EXPECT_FALSE(Find<QComboBox>(&window_, 1034)->isEnabled());
    EXPECT_EQ(Find<QComboBox>(&window_, 1034)->currentText(), "串口服务器");
    EXPECT_EQ(Find<QLineEdit>(&window_, 1033)->text(), "");
    EXPECT_EQ(Find<QLineEdit>(&window_, 1009)->text(), "");
    EXPECT_EQ(window_.Sheet()->currentIndex(), 0);
    EXPECT_EQ(window_.LogBox()->toPlainText(), "");

    // Comparing the whole ordered list of twelve captions catches a missing, extra, renamed or
    // reordered tab.
    const QStringList captions{"设备信息",       "设备任务号",   "卡配置",       "时间日期",
                               "日收入统计金额", "交易记录",     "人员类别信息", "读取FLASH",
                               "读错误记录",     "操作日志入库", "文件下载",     "线路扫描"};
    QStringList tabs;
    for (int i = 0; i < window_.Sheet()->count(); ++i)
        tabs << window_.Sheet()->tabText(i);
    EXPECT_EQ(tabs, captions);
    // ReadLinkSettings reads the defaults back from the controls, so the snapshot must agree with
    // what the fields display.
    const LinkSnapshot s = window_.ReadLinkSettings();
    EXPECT_TRUE(s.serial);
    EXPECT_EQ(s.port, "1");
    EXPECT_EQ(s.baud, "19200");
}

// The first tab begins at x = 0 and the last tab's right edge stays within the bar, so no caption
// is scrolled off at the starting width; a failure names the last tab.
TEST_F(FreshWindow, EveryTabCaptionFitsTheStartingWidth) {
    window_.show();
    const QTabBar* bar = window_.Sheet()->tabBar();
    const int last = bar->count() - 1;
    EXPECT_EQ(bar->tabRect(0).left(), 0);
    EXPECT_LE(bar->tabRect(last).right(), bar->width()) << bar->tabText(last).toStdString();
}

// `w` is `root` or below it, also in a window of its own (a drop-down's list).
bool Inside(const QWidget* root, const QWidget* w) {
    // Climbs parentWidget() links until it meets root or passes a top-level widget, so a null or
    // unrelated widget gives false.
    for (; w; w = w->parentWidget())
        if (w == root)
            return true;
    return false;
}

TEST_F(FreshWindow, ModeRadiosSwitchExactlyTheFiveFieldsHoweverTheyAreChecked) {
    window_.show();
    // Enabled state of every child before any radio changes; the later loops compare against it,
    // and operator[] would read an unrecorded widget as false.
    std::map<QWidget*, bool> before;
    for (QWidget* w : window_.findChildren<QWidget*>())
        before[w] = w->isEnabled();
    auto* port = Find<QLineEdit>(&window_, 1006);
    auto* device = Find<QComboBox>(&window_, 1070);
    auto* ip = Find<QLineEdit>(&window_, 1033);
    auto* tcp = Find<QLineEdit>(&window_, 1008);
    auto* kind = Find<QComboBox>(&window_, 1034);
    auto* serialRadio = Find<QAbstractButton>(&window_, 1024);
    auto* ipRadio = Find<QAbstractButton>(&window_, 1022);
    // setChecked emits toggled but not clicked, and the accessible press goes through yet another
    // path, so all three ways must drive the same switch of the five fields.
    const std::vector<std::pair<const char*, std::function<void(QAbstractButton*)>>> ways{
        {"click", [](QAbstractButton* b) { b->click(); }},
        {"setChecked", [](QAbstractButton* b) { b->setChecked(true); }},
        {"accessibility",
         [](QAbstractButton* b) {
             QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
             ASSERT_NE(a, nullptr);
             ASSERT_NE(a->actionInterface(), nullptr);
             a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
             // The accessible press may take effect only through the event loop, so this waits
             // until the radio reads checked before the checks run.
             ASSERT_TRUE(ProcessUntil([b] { return b->isChecked(); }));
         }},
    };
    for (const auto& [way, check] : ways) {
        check(ipRadio);
        EXPECT_FALSE(port->isEnabled()) << way;
        EXPECT_FALSE(device->isEnabled()) << way;
        EXPECT_TRUE(ip->isEnabled()) << way;
        EXPECT_TRUE(tcp->isEnabled()) << way;
        EXPECT_TRUE(kind->isEnabled()) << way;
        EXPECT_FALSE(window_.ReadLinkSettings().serial) << way;
        // Rfc2217Mode follows the kind combo: index 0 gives false, index 1 gives true. The combo
        // is put back to 0 so every way starts from the same state.
        EXPECT_FALSE(window_.ReadLinkSettings().Rfc2217Mode()) << way;
        kind->setCurrentIndex(1);
        EXPECT_TRUE(window_.ReadLinkSettings().Rfc2217Mode()) << way;
        kind->setCurrentIndex(0);
        // Every widget outside the five fields keeps its recorded state; Inside also covers a
        // combo's drop-down list, which sits in a window of its own.
        for (QWidget* w : window_.findChildren<QWidget*>()) {
            if (!Inside(port, w) && !Inside(device, w) && !Inside(ip, w) && !Inside(tcp, w) &&
                !Inside(kind, w)) {
                EXPECT_EQ(w->isEnabled(), before[w]) << way << w->objectName().toStdString();
            }
        }
        // Going back to serial must restore every widget, the five fields included, to the state
        // it had at start.
        check(serialRadio);
        EXPECT_TRUE(window_.ReadLinkSettings().serial) << way;
        for (QWidget* w : window_.findChildren<QWidget*>())
            EXPECT_EQ(w->isEnabled(), before[w]) << way << w->objectName().toStdString();
    }
}

// Each case types its text key by key: shown is what the field keeps, and address is what
// ReadLinkSettings reports, with missing parts read as 0.
TEST_F(FreshWindow, TheIpFieldTakesFourPartsOf0To255) {
    window_.show();
    Find<QAbstractButton>(&window_, 1022)->click();
    auto* ip = Find<QLineEdit>(&window_, 1033);
    struct Case {
        const char* typed;
        const char* shown;
        const char* address;
    };
    for (const Case& c : std::vector<Case>{{"127.0.0.1", "127.0.0.1", "127.0.0.1"},
                                           {"127.0.0.", "127.0.0.", "127.0.0.0"},
                                           {"127.0.0", "127.0.0", "127.0.0.0"},
                                           {"300.1.2.3", "30.1.2.3", "30.1.2.3"},
                                           {"256.255", "25.255", "25.255.0.0"},
                                           {"1.2.3.4.5", "1.2.3.45", "1.2.3.45"},
                                           {"10..a9", "10..9", "10.0.9.0"},
                                           {"", "", "0.0.0.0"}}) {
        // Clearing before each case makes keyClicks start from an empty field rather than append
        // to the last case's text.
        ip->clear();
        QTest::keyClicks(ip, QString::fromLatin1(c.typed));
        EXPECT_EQ(ip->text(), c.shown) << c.typed;
        EXPECT_EQ(window_.ReadLinkSettings().ip, c.address) << c.typed;
    }
}

TEST_F(FreshWindow, AtTheMinimumSizeEveryControlIsWhole) {
    window_.show();
    // 600 × 450 at the old font's base units, grown with this font's.
    const DialogUnits du(window_.font());
    EXPECT_GE(window_.minimumWidth(), du.X(400));
    EXPECT_EQ(window_.minimumHeight(), du.Y(300));
    // A 300×200 request is below the minimum, so the window must settle at exactly its minimum
    // size.
    window_.resize(300, 200);
    EXPECT_EQ(window_.size(), window_.minimumSize());
    // Only visible direct children are checked, and each must lie wholly inside the window's
    // rectangle.
    for (QWidget* w : window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible()) {
            EXPECT_TRUE(window_.rect().contains(w->geometry()))
                << w->objectName().toStdString() << " at " << w->geometry().x() << ","
                << w->geometry().y() << " " << w->width() << "x" << w->height();
        }
    }
}

// Every shown widget's rectangle in window coordinates (hidden pages are laid out when first
// shown).
std::map<QWidget*, QRect> Places(QWidget* window) {
    // mapTo gives each widget's top-left in window coordinates, so nested widgets compare
    // correctly even when a parent moves.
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

    // Growing by 200×150: the log grows both ways, the sheet and tab widget only widen, and
    // control 2 (exit) moves by the full growth to keep its bottom-right place.
    window_.resize(start + QSize(200, 150));
    EXPECT_EQ(log->geometry(), logRect.adjusted(0, 0, 200, 150));
    EXPECT_EQ(sheet->geometry(), sheetRect.adjusted(0, 0, 200, 0));
    EXPECT_EQ(tabs->geometry(), tabRect.adjusted(0, 0, 200, 0));
    EXPECT_EQ(exit->geometry(), exitRect.translated(200, 150));
    // The top strip stays where it was.
    for (int id : {1024, 1006, 1070, 1023, 1009, 1010, 1022, 1033, 1008, 1034, 1071, 1072})
        EXPECT_EQ(initial.at(Find<QWidget>(&window_, id)),
                  QRect(Find<QWidget>(&window_, id)->pos(), Find<QWidget>(&window_, id)->size()))
            << id;

    // Shrinking back must return every visible widget to its first rectangle, so a round trip
    // leaves no drift.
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

// Return and Enter in the address field (1009) must not accept the dialog: it stays visible and
// result() stays 0, while Escape rejects and hides it.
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
    // Searches by control name across every page, shown or not; the count pins the number of
    // masked fields at two.
    for (auto* edit : window_.findChildren<QLineEdit*>(ControlName(1014))) {
        EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
        ++passwords;
    }
    EXPECT_EQ(passwords, 2);  // the two import pages; the dialog is tested with its page
}

TEST_F(FreshWindow, AboutBoxOffersTheInstalledGuideBeforeTheReadme) {
    testsupport::ScratchFolder prefix;
    const QString root = QString::fromStdString(prefix.Path().string());
    const auto install = [&](const char* doc) {
        std::filesystem::create_directories((prefix.Path() / doc).parent_path());
        // Writes a one-byte file, then returns its canonical path; canonicalFilePath is empty for
        // a file that doesn't exist, so the write has to come first.
        return QFileInfo(QString::fromStdString(prefix.Write(doc, {'#'}))).canonicalFilePath();
    };
    const auto offered = [&] {
        std::vector<std::string> paths;
        for (const QString& path : CAboutDlg::InstalledDocuments(root))
            paths.push_back(path.toStdString());
        return paths;
    };
    EXPECT_EQ(offered(), std::vector<std::string>());  // nothing installed: no link
    // Installed one after another: each row lists what the box offers then, in its order.
    const QString readme = install("share/doc/vktm/README.md");
    // Order traced through the rows: guides come before READMEs, and within each kind the vktm-gui
    // copy comes before the vktm one.
    EXPECT_EQ(offered(), std::vector<std::string>({readme.toStdString()}));
    const QString guiReadme = install("share/doc/vktm-gui/README.md");
    EXPECT_EQ(offered(), std::vector<std::string>({guiReadme.toStdString(), readme.toStdString()}));
    const QString guide = install("share/doc/vktm/docs/guide.md");
    EXPECT_EQ(offered(), std::vector<std::string>(
                             {guide.toStdString(), guiReadme.toStdString(), readme.toStdString()}));
    const QString guiGuide = install("share/doc/vktm-gui/docs/guide.md");
    EXPECT_EQ(offered(), std::vector<std::string>({guiGuide.toStdString(), guide.toStdString(),
                                                   guiReadme.toStdString(), readme.toStdString()}));

    // The link shows the first of them.
    CAboutDlg withGuide(&window_, nullptr, root);
    auto* link = withGuide.findChild<QLabel*>("readmeLink");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->text().contains(QUrl::fromLocalFile(guiGuide).toString()))
        << link->text().toStdString();
    EXPECT_TRUE(link->text().contains("操作指南"));

    // The program in the build tree has none installed beside it: the box names the manual.
    CAboutDlg about(&window_);
    EXPECT_EQ(about.findChild<QLabel*>("readmeLink"), nullptr);
    ASSERT_NE(about.findChild<QLabel*>("manual"), nullptr);
    EXPECT_TRUE(about.findChild<QLabel*>("manual")->text().contains("man vktm-gui"));
}

TEST_F(FreshWindow, AboutBoxFallsBackToTheReadmeAndSaysSoWhenNeitherOpens) {
    testsupport::ScratchFolder prefix;
    const QString root = QString::fromStdString(prefix.Path().string());
    QStringList written;
    for (const char* doc : {"share/doc/vktm/docs/guide.md", "share/doc/vktm/README.md"}) {
        std::filesystem::create_directories((prefix.Path() / doc).parent_path());
        written << QFileInfo(QString::fromStdString(prefix.Write(doc, {'#'}))).canonicalFilePath();
    }
    const QString guide = written[0];
    const QString readme = written[1];
    struct Case {
        const char* what;
        QString opens;  // the one file the desktop opens; empty: none
        bool note;
    };
    for (const Case& c :
         {Case{"the README opens", readme, false}, Case{"nothing opens", {}, true}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> tried;
        // The opener records each URL it is asked for and reports success only for c.opens. A
        // click on the guide link tries the guide first, then the README.
        CAboutDlg about(
            &window_,
            [&](const QUrl& url) {
                tried.push_back(url.toLocalFile().toStdString());
                return url.toLocalFile() == c.opens;
            },
            root);
        about.show();
        auto* note = about.findChild<QLabel*>("openNote");
        ASSERT_NE(note, nullptr);
        EXPECT_FALSE(note->isVisible());
        about.OpenLink(QUrl::fromLocalFile(guide).toString());  // a click on the link
        EXPECT_EQ(tried, std::vector<std::string>({guide.toStdString(), readme.toStdString()}));
        // The note shows only when both attempts fail; if the README opens, the fallback happens
        // silently.
        EXPECT_EQ(note->isVisible(), c.note);
        if (!c.note)
            continue;
        EXPECT_EQ(note->text(), "无法打开 " + guide + "，请用 man vktm-gui 查看使用说明。");
        // Every line of it shows: the box takes the height the wrapped note needs.
        const auto whole = [&] {
            return note->height() >= note->heightForWidth(note->width()) &&
                   about.rect().contains(note->geometry());
        };
        EXPECT_TRUE(ProcessUntil(whole, 2000)) << note->width() << "x" << note->height()
                                               << " needs " << note->heightForWidth(note->width());
    }
}

TEST_F(FreshWindow, EveryWindowShowsItsOwnCaptionAndTheIcon) {
    // A display name would be appended to every caption by the desktop's title bar.
    CTestApp(chooser_, boxes_, [] { return static_cast<HRESULT>(0x80004005); }).InitInstance();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    // Without the application's icon, so that each window must carry it itself.
    const QIcon appIcon = QApplication::windowIcon();
    QApplication::setWindowIcon(QIcon());
    // Without an owner, whose icon a dialog would show.
    CAboutDlg about;
    CDbParamsDlg params(DbParams::TradePage());
    const std::vector<std::pair<QWidget*, QString>> windows{{&window_, "VK-TM300 收费机测试软件"},
                                                            {&about, "关于 VK_TM300_Test"},
                                                            {&params, "设置数据库参数"},
                                                            {window_.Traffic(), "通信监视"}};
    for (const auto& [w, caption] : windows) {
        w->show();
        // windowHandle exists only after show(); both the native window's title and icon are
        // checked, not just the widget's own.
        ASSERT_NE(w->windowHandle(), nullptr);
        EXPECT_EQ(w->windowHandle()->title(), caption);
        EXPECT_FALSE(w->windowIcon().isNull()) << caption.toStdString();
        EXPECT_FALSE(w->windowHandle()->icon().isNull()) << caption.toStdString();
    }
    QApplication::setWindowIcon(appIcon);
}

// PollState puts one reply line in the log, the chooser answers with the target path, and the
// saved bytes are compared raw, so the text must be written as UTF-8 and no box may appear.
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

// While the state poll runs, both its button and a tab's action button are disabled, but control 2
// stays enabled; after WaitIdle both action buttons are back.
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

TEST_F(WindowTest, WhileAnActionRunsTheBottomRowSaysWhatItWaitsForAndCancelActsOnlyWhereItCan) {
    struct Case {
        const char* tab;  // nullptr: the top strip
        int id;
        bool cancellable;
        const char* status;
    };
    auto* cancel = window_->findChild<QAbstractButton*>("cancel");
    auto* progress = window_->findChild<QProgressBar*>("progress");
    PollState(1);
    // For 打开错误交易记录文件, the only case that asks for a file.
    chooser_.Answer({QString::fromStdString(WriteFile("errors.txt", {}))});
    boxes_.answers.push_back(true);  // 清空 asks first
    for (const Case& c : std::vector<Case>{
             {nullptr, 1010, false, "读取设备状态：等待设备 1 应答，每次最长 2 秒"},
             {"设备信息", 1012, false, "读取设备版本号：等待设备 1 应答，每次最长 3 秒"},
             {"交易记录", 1021, false, "清空：等待设备 1 应答，每次最长 60 秒"},
             {"文件下载", 1022, true, "下载语音文件：等待设备 1 应答，每次最长 6 秒"},
             {"线路扫描", 1063, true, "扫描：等待设备 1–255 应答，每次最长 3 秒"},
             {"读错误记录", 1010, false, "打开错误交易记录文件：进行中（不与设备通信）"}}) {
        // nullptr means the top strip, and the device address field is filled before each click
        // there.
        QWidget* root = c.tab ? Tab(QString::fromUtf8(c.tab)) : window_.get();
        if (!c.tab)
            SetText(window_.get(), 1009, "1");
        Find<QAbstractButton>(root, c.id)->click();
        // Busy right after the click means each action has started by the time click() returns, so
        // the bar and cancel button can be read mid-action.
        ASSERT_TRUE(window_->Runner().Busy()) << c.id;
        EXPECT_EQ(cancel->isEnabled(), c.cancellable) << c.id;
        EXPECT_EQ(window_->StatusText(), c.status);
        // The command on the bar, the whole status in its tooltip.
        EXPECT_EQ(progress->text(), QString::fromUtf8(c.status).section("：", 0, 0));
        EXPECT_EQ(progress->toolTip(), c.status);
        // Only cancellable actions are cancelled; the rest run to their end in WaitIdle, and
        // either way the status clears and cancel is disabled again.
        if (c.cancellable)
            cancel->click();
        WaitIdle();
        EXPECT_FALSE(cancel->isEnabled()) << c.id;
        EXPECT_EQ(window_->StatusText(), "") << c.id;
    }
}

// At the window's least size the bar holds the command and its count whole, a long command cut
// rather than wrapped; the tooltip holds the status, and a timer moves the text every second.
TEST_F(WindowTest, TheBarsTextFitsItAtTheLeastSize) {
    window_->resize(window_->minimumSize());
    auto* progress = window_->findChild<QProgressBar*>("progress");
    auto* tick = window_->findChild<QTimer*>("progressTick");
    ASSERT_NE(tick, nullptr);
    EXPECT_FALSE(tick->isActive());
    Find<QAbstractButton>(Tab("线路扫描"), 1063)->click();
    ASSERT_TRUE(window_->Runner().Busy());
    // The tick timer runs only while an action is busy, and fires at most a second apart.
    EXPECT_TRUE(tick->isActive());
    EXPECT_LE(tick->interval(), 1000);
    const auto fits = [&] {
        return progress->fontMetrics().horizontalAdvance(progress->text()) <= progress->width();
    };
    // A report of 177 out of 510 makes the bar begin with the command and count "扫描 177/510",
    // which must fit the bar's width.
    emit window_->Runner().Progress(177, 510);
    EXPECT_TRUE(progress->text().startsWith("扫描 177/510")) << progress->text().toStdString();
    EXPECT_TRUE(fits()) << progress->text().toStdString();
    EXPECT_EQ(progress->toolTip(), "扫描：等待设备 1–255 应答，每次最长 3 秒");
    // A status as long as any, with the longest count and seconds: cut, never wider.
    emit window_->Runner().Progress(99999, 99999);
    EXPECT_TRUE(fits()) << progress->text().toStdString();
    window_->findChild<QAbstractButton*>("cancel")->click();
    WaitIdle();
    // After cancel and idle the timer stops, and the last text shown still fits.
    EXPECT_FALSE(tick->isActive());
    EXPECT_TRUE(fits()) << progress->text().toStdString();
}

TEST_F(WindowTest, ClosingDuringAnActionWaitsForItThenCloses) {
    // Delays device 1's state-poll reply, so the action is still running when reject() comes.
    line_->AddFault(1, FaultRule{kStatePoll, Fault{FaultKind::Late, 300}, -1});
    SetText(window_.get(), 1009, "1");
    Find<QAbstractButton>(window_.get(), 1010)->click();
    // reject() during an action does not close the window: it stays visible, and both the status
    // and the bar say it will close after the current command.
    window_->reject();
    EXPECT_TRUE(window_->isVisible());  // still waiting for the exchange
    EXPECT_EQ(window_->StatusText(), "当前命令结束后关闭窗口……");
    auto* progress = window_->findChild<QProgressBar*>("progress");
    EXPECT_EQ(progress->toolTip(), window_->StatusText());
    EXPECT_TRUE(progress->text().startsWith(window_->StatusText()));
    // The window hides on its own once the exchange ends, and the late reply is still logged.
    ASSERT_TRUE(ProcessUntil([&] { return !window_->isVisible(); }));
    EXPECT_EQ(Log(), Lines({"错误码：0x00\t请求码：0x00"}));
}

// The window's own defaults (serial port 1, 19200 baud) on a simulated line that serves a
// pseudo-terminal, as scripts/run.sh opens it.
TEST(SerialDefaults, StatePollOnPort1ReachesThePseudoTerminal) {
    // PollTerminal1 polls with the window's own serial defaults over a default Line; the log must
    // then hold the one reply line.
    PtyWindow on(std::make_shared<Line>(LineConfig{}));
    ASSERT_TRUE(on.PollTerminal1());
    EXPECT_EQ(on.window.LogBox()->toPlainText().toStdString(), "错误码：0x00\t请求码：0x00\n");
}

}  // namespace
}  // namespace uitest
