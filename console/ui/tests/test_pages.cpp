// One button of every command page against the simulated line writes into the log box exactly
// the lines vktm prints for the same action on a line set up the same way, and a setting
// reaches the terminal.
#include <QDateEdit>
#include <QTimeEdit>
#include <functional>

#include "gui_fixture.h"
#include "sim/trade_record.h"
#include "vktm_process.h"

namespace uitest {
namespace {

// Declared ahead so that PageCase's press function can take a PageTest&.
class PageTest;

// One row of the parameterised suite below; name also names the generated test through the suite's
// last argument.
struct PageCase {
    const char* name;
    const char* tab;
    // Fills the page's fields and presses its button(s); returns vktm's arguments for the same.
    std::function<std::vector<std::string>(PageTest&, QWidget* page)> press;
    // setup runs on both the window's line and vktm's line before polling; nullptr leaves the
    // terminal as it starts.
    std::function<void(Terminal&)> setup = nullptr;
    // A few exact lines, beside the comparison with vktm (after the state poll's line).
    std::vector<std::string> lines = {};
    // What the window's terminal holds afterwards.
    std::function<void(const TerminalState&)> stored = nullptr;
};

// gtest prints a failing parameter through this, so the case's name is shown instead of the
// struct's raw bytes.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.name;
}

// The using-declarations make WindowTest's protected helpers public, so the PageCase lambdas,
// written outside the class, can call them; Chooser exposes the scripted chooser the same way.
class PageTest : public WindowTest, public ::testing::WithParamInterface<PageCase> {
  public:
    using WindowTest::Press;
    using WindowTest::SetText;
    using WindowTest::WriteFile;
    ScriptedChooser& Chooser() { return chooser_; }
};

TEST_P(PageTest, LogsWhatVktmPrints) {
    const PageCase& c = GetParam();
    // The same line twice: one for the window, one for vktm.
    auto twin = std::make_shared<Line>(LineConfig{});
    // vktm reaches the twin line through a converter endpoint on a free loopback port, and is
    // given that endpoint's address and TCP port.
    auto twinConverter = ConverterEndpoint::OnFreeLoopback(twin);
    // Running the same setup on both lines keeps the two terminals alike, so both programs read
    // the same data.
    if (c.setup) {
        line_->With(1, c.setup);
        twin->With(1, c.setup);
    }
    PollState(1);
    std::vector<std::string> args = c.press(*this, Tab(QString::fromUtf8(c.tab)));
    // The connection arguments go before the case's own command, with terminal address 1 as used
    // for polling.
    args.insert(args.begin(), {"--ip", twinConverter->Ip(), "--tcp-port",
                               std::to_string(twinConverter->TcpPort()), "--addr", "1"});
    const VktmRun run = RunVktm(args);
    // The window's whole log must equal vktm's standard output; vktm's error output is printed if
    // they differ.
    EXPECT_EQ(Log(), run.out) << run.err;
    if (!c.lines.empty()) {
        // The exact lines follow the status line that the state poll writes first.
        std::vector<std::string> expected{"错误码：0x00\t请求码：0x00"};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        EXPECT_EQ(Log(), Lines(expected));
    }
    // stored checks only the window's terminal, not the twin's.
    if (c.stored)
        c.stored(State());
}

// The last argument names each test after its case, for example
// Ui/PageTest.LogsWhatVktmPrints/version.
INSTANTIATE_TEST_SUITE_P(
    Ui, PageTest,
    ::testing::Values(
        PageCase{"version",
                 "设备信息",
                 [](PageTest& t, QWidget* p) {
                     t.Press(p, 1012);
                     return std::vector<std::string>{"version"};
                 },
                 [](Terminal& t) { t.State().hardwareVersion = 0x0312; },
                 {"设备版本号为：0x0312"}},
        PageCase{"set_task",
                 "设备任务号",
                 [](PageTest& t, QWidget* p) {
                     t.SetText(p, 1006, "98765");
                     t.Press(p, 1002);
                     return std::vector<std::string>{"set-task", "98765"};
                 },
                 nullptr,
                 {"设置任务号成功。"},
                 [](const TerminalState& s) { EXPECT_EQ(s.taskNumber, 98765u); }},
        PageCase{
            "card_key",
            "卡配置",
            [](PageTest& t, QWidget* p) {
                t.SetText(p, 1036, "1");
                t.SetText(p, 1037, "2");
                t.Press(p, 1035);
                // The key is not typed: the page sends the default shown in field 1034, so vktm is
                // given that same text.
                return std::vector<std::string>{"card-key", "3C 9A 5E 07 D1 48", "1", "2"};
            },
            nullptr,
            {"设置密钥成功。"},
            [](const TerminalState& s) {
                EXPECT_TRUE(s.card.set);
                EXPECT_EQ(s.card.key, (std::array<uint8_t, 6>{0x3C, 0x9A, 0x5E, 0x07, 0xD1, 0x48}));
                EXPECT_EQ(s.card.basicSector, 1);
                EXPECT_EQ(s.card.consumeSector, 2);
            }},
        PageCase{"set_clock", "时间日期",
                 [](PageTest& t, QWidget* p) {
                     Find<QDateEdit>(p, 1018)->setDate(QDate(2009, 3, 7));
                     Find<QTimeEdit>(p, 1019)->setTime(QTime(14, 5, 9));
                     t.Press(p, 1016);
                     // vktm takes the date and the time as a single argument.
                     return std::vector<std::string>{"set-clock", "2009-03-07 14:05:09"};
                 }},
        PageCase{"day_sum",
                 "日收入统计金额",
                 [](PageTest& t, QWidget* p) {
                     // Amounts are stored in cents: "1.5" becomes 150.
                     t.SetText(p, 1041, "1.5");
                     t.Press(p, 1040);
                     return std::vector<std::string>{"day-sum", "1.5"};
                 },
                 nullptr,
                 {},
                 [](const TerminalState& s) { EXPECT_EQ(s.daySumCents, 150); }},
        PageCase{"trade", "交易记录",
                 [](PageTest& t, QWidget* p) {
                     t.Press(p, 1020);
                     return std::vector<std::string>{"trade"};
                 },
                 [](Terminal& t) { t.AddTrade(SomeTrade()); }},
        PageCase{"category",
                 "人员类别信息",
                 [](PageTest& t, QWidget* p) {
                     t.SetText(p, 1027, "3");
                     t.Press(p, 1033);
                     return std::vector<std::string>{"category", "3"};
                 },
                 [](Terminal& t) { t.State().categories[3] = testsupport::SomeCategory(); },
                 {"卡底金为：12.50\t\t日限制金额为：100.00\t日限制次数为：5"}},
        PageCase{"set_category",
                 "人员类别信息",
                 [](PageTest& t, QWidget* p) {
                     t.SetText(p, 1027, "4");
                     // 12.5 and 100 become 1250 and 10000 cents, while the count 5 is stored as
                     // given.
                     t.SetText(p, 1028, "12.5");
                     t.SetText(p, 1030, "100");
                     t.SetText(p, 1031, "5");
                     t.Press(p, 1032);
                     return std::vector<std::string>{"set-category", "4", "12.5", "100", "5"};
                 },
                 nullptr,
                 {},
                 [](const TerminalState& s) {
                     ASSERT_EQ(s.categories.count(4), 1u);
                     const Category& c = s.categories.at(4);
                     EXPECT_EQ(c.baseMoneyCents, 1250);
                     EXPECT_EQ(c.dailyLimitCents, 10000);
                     EXPECT_EQ(c.dailyLimitCount, 5);
                 }},
        PageCase{"flash", "读取FLASH",
                 [](PageTest& t, QWidget* p) {
                     t.SetText(p, 1003, "2");
                     t.SetText(p, 1004, "100");
                     t.SetText(p, 1006, "26");
                     t.Press(p, 1005);
                     return std::vector<std::string>{"flash", "2", "100", "26"};
                 }},
        PageCase{"error_trade_list", "读错误记录",
                 [](PageTest& t, QWidget* p) {
                     // One error-trade line is written to a file, and both the window and vktm
                     // read that same file.
                     const std::string line = ErrorTradeLine(SomeTrade());
                     const std::string path =
                         t.WriteFile("errors.txt", Bytes(line.begin(), line.end()));
                     t.Chooser().Answer({QString::fromStdString(path)});
                     t.Press(p, 1010);
                     return std::vector<std::string>{"errors-list", path};
                 }},
        PageCase{"voice", "文件下载",
                 [](PageTest& t, QWidget* p) {
                     const std::string path = t.WriteFile("0001.wav", Wav(300));
                     t.Chooser().Answer({QString::fromStdString(path)});
                     t.Press(p, 1021);
                     // The voice page needs two presses: 1021 puts the chosen file into the list
                     // and 1022 downloads it.
                     t.Press(p, 1022);
                     return std::vector<std::string>{"voice", path};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uitest
