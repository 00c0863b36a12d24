// "串口设置…" and "线路检测" in the top strip. The echo and RS-485 settings reach the link through
// the settings snapshot (a network link gets the echo only) and come back in the next window;
// the line check asks for its addresses, refuses a list it cannot read, runs as an action and
// writes exactly the lines `vktm line-check` prints.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>

#include "gui_fixture.h"
#include "line_check.h"
#include "line_check_dlg.h"
#include "line_options_dlg.h"
#include "vktm_process.h"

namespace uitest {
namespace {

// Answers the next modal dialog of class D once the event loop runs it.
template <class D>
void OnNextModal(std::function<void(D&)> answer) {
    QTimer::singleShot(0, [answer] {
        ASSERT_TRUE(
            ProcessUntil([] { return QApplication::activeModalWidget() != nullptr; }, 10000));
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        answer(*dialog);
    });
}

// The choices of the dialog, in its own words.
struct LineChoice {
    const char* echo;  // 自动, 开, 关
    int way;           // 1102 none, 1103 the kernel's RS-485 mode, 1104 RTS 翻转
    const char* rts;   // the kernel's: 发送时置位, 发送后置位
    int before, after;
    std::string serialText;  // LinkSnapshot::LineOptionsText in serial mode
    std::string ipText;      // and in IP mode
};

const LineChoice kChoices[] = {
    {"自动", 1102, "发送时置位", 0, 0, "echo=auto", "echo=auto"},
    {"开", 1103, "发送时置位", 0, 0, "echo=on,rs485=on-send:0:0", "echo=on"},
    {"关", 1104, "发送时置位", 0, 0, "echo=off,rts-toggle", "echo=off"},
    {"关", 1103, "发送后置位", 2, 3, "echo=off,rs485=after-send:2:3", "echo=off"},
};

void Answer(CLineOptionsDlg& d, const LineChoice& c) {
    Find<QComboBox>(&d, 1101)->setCurrentText(QString::fromUtf8(c.echo));
    Find<QAbstractButton>(&d, c.way)->click();
    if (c.way == 1103) {
        Find<QComboBox>(&d, 1105)->setCurrentText(QString::fromUtf8(c.rts));
        Find<QSpinBox>(&d, 1106)->setValue(c.before);
        Find<QSpinBox>(&d, 1107)->setValue(c.after);
    }
}

// What the dialog shows, as the choice it was given.
void ExpectShown(CLineOptionsDlg& d, const LineChoice& c) {
    EXPECT_EQ(Find<QComboBox>(&d, 1101)->currentText(), QString::fromUtf8(c.echo));
    EXPECT_TRUE(Find<QAbstractButton>(&d, c.way)->isChecked()) << c.serialText;
    EXPECT_EQ(Find<QComboBox>(&d, 1105)->isEnabled(), c.way == 1103);
    if (c.way == 1103) {
        EXPECT_EQ(Find<QComboBox>(&d, 1105)->currentText(), QString::fromUtf8(c.rts));
        EXPECT_EQ(Find<QSpinBox>(&d, 1106)->value(), c.before);
        EXPECT_EQ(Find<QSpinBox>(&d, 1107)->value(), c.after);
    }
}

class LineSettings : public ::testing::Test {
  protected:
    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
};

TEST_F(LineSettings, EchoAndRs485ReachTheLinkAndComeBackInTheNextWindow) {
    {
        CTestDlg window(chooser_, boxes_);
        window.show();
        EXPECT_EQ(Find<QAbstractButton>(&window, 1071)->text(), "串口设置…");
        EXPECT_EQ(window.ReadLinkSettings().LineOptionsText(), "echo=auto");
    }
    for (const LineChoice& c : kChoices) {
        {
            CTestDlg window(chooser_, boxes_);
            window.show();
            Find<QAbstractButton>(&window, 1024)->click();  // the last window ended in IP mode
            OnNextModal<CLineOptionsDlg>([&c](CLineOptionsDlg& d) {
                EXPECT_EQ(d.windowTitle(), "串口设置");
                Answer(d, c);
                Find<QAbstractButton>(&d, 1)->click();
            });
            Find<QAbstractButton>(&window, 1071)->click();
            EXPECT_EQ(window.ReadLinkSettings().LineOptionsText(), c.serialText);
            // Cancel keeps what was there.
            OnNextModal<CLineOptionsDlg>([&c](CLineOptionsDlg& d) {
                Answer(d, kChoices[c.way == 1102 ? 3 : 0]);
                Find<QAbstractButton>(&d, 2)->click();
            });
            Find<QAbstractButton>(&window, 1071)->click();
            EXPECT_EQ(window.ReadLinkSettings().LineOptionsText(), c.serialText);
        }
        CTestDlg window(chooser_, boxes_);
        window.show();
        ASSERT_TRUE(Find<QAbstractButton>(&window, 1024)->isChecked());
        EXPECT_EQ(window.ReadLinkSettings().LineOptionsText(), c.serialText);
        Find<QAbstractButton>(&window, 1022)->click();
        EXPECT_EQ(window.ReadLinkSettings().LineOptionsText(), c.ipText);
        OnNextModal<CLineOptionsDlg>([&c](CLineOptionsDlg& d) {
            ExpectShown(d, c);
            Find<QAbstractButton>(&d, 2)->click();
        });
        Find<QAbstractButton>(&window, 1071)->click();
    }
}

TEST(LineCheck, AsksForTheAddressesRunsAsAnActionAndWritesTheLinesVktmPrints) {
    auto line = std::make_shared<Line>(LineConfig{{2}});
    PtyWindow on(line);
    auto* check = Find<QAbstractButton>(&on.window, 1072);
    EXPECT_EQ(check->text(), "线路检测");
    OnNextModal<CLineCheckDlg>([](CLineCheckDlg& d) {
        EXPECT_EQ(d.windowTitle(), "线路检测");
        auto* field = Find<QLineEdit>(&d, 1111);
        EXPECT_EQ(field->text(), "1-32");
        for (const char* bad : {"1-x", "5-1", "1,1", "300", ""}) {
            field->setText(bad);
            Find<QAbstractButton>(&d, 1)->click();
            EXPECT_TRUE(d.isVisible()) << bad;  // refused, and it says why
            EXPECT_TRUE(d.findChild<QLabel*>("problem")->isVisible()) << bad;
        }
        field->setText("1-3");
        Find<QAbstractButton>(&d, 1)->click();
    });
    check->click();
    ASSERT_TRUE(on.window.Runner().Busy());
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(on.window.StatusText(), "线路检测：等待设备 1-3 应答，每次最长 0.1 秒");
    ASSERT_TRUE(ProcessUntil([&] { return !on.window.Runner().Busy(); }));
    const std::string log = on.window.LogBox()->toPlainText().toStdString();
    const VktmRun run =
        RunVktm({"--port", "1", "line-check", "1-3"}, {{"VKTM_COM1", on.pty.SlavePath()}});
    EXPECT_EQ(log, run.out) << run.err;
    EXPECT_NE(log.find("终端 2 "), std::string::npos) << log;

    // The next check starts from the addresses of this one.
    OnNextModal<CLineCheckDlg>([](CLineCheckDlg& d) {
        EXPECT_EQ(Find<QLineEdit>(&d, 1111)->text(), "1-3");
        Find<QAbstractButton>(&d, 2)->click();
    });
    check->click();
    EXPECT_FALSE(on.window.Runner().Busy());
}

// A line whose terminals answer at 9600 only, through an adapter that echoes, in a window set
// to 19200 with the echo off: the check finds the rate, blames no wiring for the noise at the
// rates it passed over, names the window's controls, and "应用" sets what it found, after
// which the terminal answers at the window's own settings.
TEST(LineCheck, ItsFindingsAreAppliedToTheWindowWithOneClick) {
    LineConfig config{{1}};
    config.onlyBaud = 9600;
    config.echo = true;
    config.noiseOffRate = true;
    auto line = std::make_shared<Line>(config);
    PtyWindow on(line);
    auto* baud = Find<QComboBox>(&on.window, 1023);
    for (const long rate : LineCheckPlan{}.rates)
        EXPECT_GE(baud->findText(QString::number(rate)), 0) << rate;
    OnNextModal<CLineOptionsDlg>([](CLineOptionsDlg& d) {
        Find<QComboBox>(&d, 1101)->setCurrentText("关");
        Find<QAbstractButton>(&d, 1)->click();
    });
    Find<QAbstractButton>(&on.window, 1071)->click();
    ASSERT_EQ(on.window.ReadLinkSettings().LineOptionsText(), "echo=off");

    OnNextModal<CLineCheckDlg>([](CLineCheckDlg& d) {
        Find<QLineEdit>(&d, 1111)->setText("1-2");
        Find<QAbstractButton>(&d, 1)->click();
    });
    Find<QAbstractButton>(&on.window, 1072)->click();
    // The offer is a modal box shown after the check: answered from whatever loop runs it.
    QString offered;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        offered = box->text();
        box->findChild<QAbstractButton*>("applyCheck")->click();
    });
    poll.start();
    ASSERT_TRUE(ProcessUntil([&] { return !offered.isEmpty() && !on.window.Runner().Busy(); }));
    EXPECT_NE(offered.indexOf("波特率 9600，回显 开"), -1) << offered.toStdString();
    EXPECT_EQ(baud->currentText(), "9600");
    EXPECT_EQ(on.window.ReadLinkSettings().LineOptionsText(), "echo=on");

    const std::string log = on.window.LogBox()->toPlainText().toStdString();
    EXPECT_NE(log.find("线路有回显：请在“串口设置…”中把回显设为自动或开。"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("--echo"), std::string::npos) << log;
    EXPECT_NE(log.find("终端 1 在 9600 波特率下应答"), std::string::npos) << log;
    EXPECT_EQ(log.find("A/B"), std::string::npos) << log;
    EXPECT_NE(log.find("已应用线路检测的结果：波特率 9600，回显 开。"), std::string::npos) << log;

    // Found and applied, it is offered no more.
    OnNextModal<CLineCheckDlg>([](CLineCheckDlg& d) { Find<QAbstractButton>(&d, 1)->click(); });
    Find<QAbstractButton>(&on.window, 1072)->click();
    ASSERT_TRUE(ProcessUntil([&] { return !on.window.Runner().Busy(); }));
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    on.window.LogBox()->clear();
    ASSERT_TRUE(on.PollTerminal1());
    EXPECT_TRUE(on.window.LogBox()->toPlainText().startsWith("错误码："))
        << on.window.LogBox()->toPlainText().toStdString();
}

// The bar moves for every address tried at every rate, and goes to its end when a rate answers.
TEST(LineCheck, ReportsProgressForEachAddressTried) {
    struct Case {
        const char* addresses;
        std::vector<std::pair<int, int>> progress;
    };
    std::vector<std::pair<int, int>> silent{{0, 18}};  // 3 addresses at 6 rates, none answers
    for (int i = 1; i <= 18; ++i)
        silent.emplace_back(i, 18);
    for (const Case& c : std::vector<Case>{
             {"1-3", {{0, 18}, {1, 18}, {2, 18}, {3, 18}, {18, 18}}},
             {"40-42", silent},
         }) {
        auto line = std::make_shared<Line>(LineConfig{{2}});
        PtyWindow on(line);
        std::vector<std::pair<int, int>> seen;
        QObject::connect(&on.window.Runner(), &CActionRunner::Progress,
                         [&seen](int sent, int total) { seen.emplace_back(sent, total); });
        OnNextModal<CLineCheckDlg>([&c](CLineCheckDlg& d) {
            Find<QLineEdit>(&d, 1111)->setText(c.addresses);
            Find<QAbstractButton>(&d, 1)->click();
        });
        Find<QAbstractButton>(&on.window, 1072)->click();
        ASSERT_TRUE(ProcessUntil([&] { return !on.window.Runner().Busy(); }));
        EXPECT_EQ(seen, c.progress) << c.addresses;
    }
}

}  // namespace
}  // namespace uitest
