// What the operator typed reaches a terminal only as typed: a field no command can carry is
// refused with one line naming it and nothing goes on the line; the empty fields that still
// mean 0; 清空 asked first; reads filling the fields they read; remembered link numbers the
// link cannot take.
#include <QComboBox>
#include <QDateEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <atomic>

#include "gui_fixture.h"
#include "ui_settings.h"

namespace uitest {
namespace {

// Types `text` into the field `id` of `root`: a line edit, or the baud rate's editable list.
// The window's own row is looked for among its direct children, as the pages reuse the ids.
void Type(QWidget* root, int id, const QString& text, bool windowRow) {
    const auto options = windowRow ? Qt::FindDirectChildrenOnly : Qt::FindChildrenRecursively;
    QWidget* w = root->findChild<QWidget*>(ControlName(id), options);
    // The baud rate is an editable combo box, so its text is set through setCurrentText; any other
    // widget type fails the test.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(text);
    else if (auto* list = qobject_cast<QComboBox*>(w))
        list->setCurrentText(text);
    else
        ADD_FAILURE() << "no field " << id;
}

// Counts what the console puts on the line (address bytes and frames) while it lives.
class SentCount {
  public:
    // Counts only what reaches the simulated line from the console: address bytes and frames
    // coming in, not the terminal's replies.
    explicit SentCount(Line& line) : line_(line) {
        line_.SetTraceSink([this](const TraceEvent& e) {
            if (e.kind == TraceEvent::Kind::AddressIn || e.kind == TraceEvent::Kind::FrameIn) {
                ++count_;
                // Keeps the final byte of each address event; it stays -1 while no address has
                // been sent.
                if (e.kind == TraceEvent::Kind::AddressIn && !e.bytes.empty())
                    lastAddress_ = e.bytes.back();
            }
        });
    }
    // The sink's lambda captures this, so it is removed before the counter goes away while the
    // line lives on.
    ~SentCount() { line_.SetTraceSink(nullptr); }
    int Count() const { return count_; }
    int LastAddress() const { return lastAddress_; }

  private:
    Line& line_;
    std::atomic<int> count_{0};
    std::atomic<int> lastAddress_{-1};
};

// One refusal case: the fields typed in order as (id, text), the button pressed and the single log
// line expected.
struct Refused {
    const char* name;
    const char* tab;  // nullptr: the window's own row, with 读取设备状态
    std::vector<std::pair<int, const char*>> fields;
    int button;
    const char* line;
    bool serial = false;  // the window in serial mode
};

void PrintTo(const Refused& c, std::ostream* os) {
    *os << c.name;
}

class RefusedField : public WindowTest, public ::testing::WithParamInterface<Refused> {};

// A working poll first proves the link answers, so a refusal cannot be blamed on a dead line; the
// log is then cleared.
TEST_P(RefusedField, OneLineNamingTheFieldAndNothingSent) {
    const Refused& c = GetParam();
    PollState(1);
    window_->LogBox()->clear();
    const bool windowRow = c.tab == nullptr;
    QWidget* root = windowRow ? window_.get() : Tab(QString::fromUtf8(c.tab));
    // Switching to serial mode comes before the counter exists, so only what the refused press
    // itself would send is counted.
    if (c.serial)
        Find<QAbstractButton>(window_.get(), 1024)->click();
    SentCount sent(*line_);
    for (const auto& [id, text] : c.fields)
        Type(root, id, QString::fromUtf8(text), windowRow);
    Press(root, c.button);
    EXPECT_EQ(Log(), Lines({c.line}));
    // Zero means not even the address byte went out for the refused press.
    EXPECT_EQ(sent.Count(), 0);
}

constexpr int kStateButton = 1010;

// Worked bounds: 4294967296 is past 2147483647, the largest task number; 21474836.47 is 2147483647
// cents, so 21474836.48 is one cent over; 1.005 fails on its decimals with a separate message, not
// a range; -1 is a number out of range, not "not a number"; a flash length of 27 gets its own
// 26-byte message, while 0 gets the 1–26 range.
INSTANTIATE_TEST_SUITE_P(
    Ui, RefusedField,
    ::testing::Values(
        Refused{"address_text",
                nullptr,
                {{1009, "abc"}},
                kStateButton,
                "设备地址(十进制)不是数字：abc"},
        Refused{"address_257",
                nullptr,
                {{1009, "257"}},
                kStateButton,
                "设备地址(十进制)超出范围（0–255）：257"},
        Refused{"address_negative",
                nullptr,
                {{1009, "-1"}},
                kStateButton,
                "设备地址(十进制)超出范围（0–255）：-1"},
        Refused{"tcp_port_85549",
                nullptr,
                {{1009, "1"}, {1008, "85549"}},
                kStateButton,
                "端口超出范围（1–65535）：85549"},
        Refused{"tcp_port_empty", nullptr, {{1009, "1"}, {1008, ""}}, kStateButton, "端口未填写。"},
        Refused{"baud_text",
                nullptr,
                {{1009, "1"}, {1023, "fast"}},
                kStateButton,
                "波特率不是数字：fast"},
        Refused{"converter_address_zero",
                nullptr,
                {{1009, "1"}, {1033, "0.0.0.9"}},
                kStateButton,
                "IP地址无效：0.0.0.9"},
        Refused{"serial_port_256",
                nullptr,
                {{1009, "1"}, {1006, "256"}},
                kStateButton,
                "串口号超出范围（1–255）：256",
                true},
        Refused{"serial_port_text",
                nullptr,
                {{1009, "1"}, {1006, "COM1"}},
                kStateButton,
                "串口号不是数字：COM1",
                true},
        Refused{"task_text", "设备任务号", {{1006, "xyz"}}, 1002, "任务号不是数字：xyz"},
        Refused{"task_empty", "设备任务号", {{1006, ""}}, 1002, "任务号未填写。"},
        Refused{"task_negative",
                "设备任务号",
                {{1006, "-1"}},
                1002,
                "任务号超出范围（0–2147483647）：-1"},
        Refused{"task_beyond_32_bits",
                "设备任务号",
                {{1006, "4294967296"}},
                1002,
                "任务号超出范围（0–2147483647）：4294967296"},
        Refused{"day_sum_text", "日收入统计金额", {{1041, "abc"}}, 1040, "日收入不是数字：abc"},
        Refused{"day_sum_empty", "日收入统计金额", {{1041, ""}}, 1040, "日收入未填写。"},
        Refused{"day_sum_exponent", "日收入统计金额", {{1041, "1e3"}}, 1040, "日收入不是数字：1e3"},
        Refused{"day_sum_negative",
                "日收入统计金额",
                {{1041, "-5"}},
                1040,
                "日收入超出范围（0–21474836.47）：-5"},
        Refused{"day_sum_beyond_cents",
                "日收入统计金额",
                {{1041, "21474836.48"}},
                1040,
                "日收入超出范围（0–21474836.47）：21474836.48"},
        Refused{"day_sum_finer_than_a_cent",
                "日收入统计金额",
                {{1041, "1.005"}},
                1040,
                "日收入最多两位小数：1.005"},
        Refused{"flash_empty", "读取FLASH", {}, 1005, "读取长度未填写。"},
        Refused{"flash_sector_text",
                "读取FLASH",
                {{1003, "x"}, {1006, "4"}},
                1005,
                "扇区号不是数字：x"},
        Refused{"flash_address_65536",
                "读取FLASH",
                {{1004, "65536"}, {1006, "4"}},
                1005,
                "页内地址超出范围（0–65535）：65536"},
        Refused{"flash_length_text", "读取FLASH", {{1006, "ab"}}, 1005, "读取长度不是数字：ab"},
        Refused{"flash_length_0", "读取FLASH", {{1006, "0"}}, 1005, "读取长度超出范围（1–26）：0"},
        Refused{"flash_length_27", "读取FLASH", {{1006, "27"}}, 1005, "读取长度不能超过 26 字节。"},
        Refused{"category_number_empty",
                "人员类别信息",
                {{1028, "1"}, {1030, "1"}, {1031, "1"}},
                1032,
                "编号未填写。"},
        Refused{"category_base_text",
                "人员类别信息",
                {{1027, "3"}, {1028, "abc"}, {1030, "1"}, {1031, "1"}},
                1032,
                "卡底金不是数字：abc"},
        Refused{"category_limit_empty",
                "人员类别信息",
                {{1027, "3"}, {1028, "1"}, {1031, "1"}},
                1032,
                "日限制金额未填写。"},
        Refused{"category_count_256",
                "人员类别信息",
                {{1027, "3"}, {1028, "1"}, {1030, "1"}, {1031, "256"}},
                1032,
                "日限制次数超出范围（0–255）：256"},
        Refused{
            "category_read_number_text", "人员类别信息", {{1027, "x"}}, 1033, "编号不是数字：x"},
        Refused{"card_sectors_empty", "卡配置", {}, 1035, "基本信息扇区未填写。"},
        Refused{"card_consume_300",
                "卡配置",
                {{1036, "1"}, {1037, "300"}},
                1035,
                "消费扇区超出范围（0–255）：300"}),
    [](const auto& info) { return std::string(info.param.name); });

// The empty fields kept as 0: the device address (terminal 0), and the flash read's sector and
// address (its first page); a read changes nothing on the terminal.
TEST_F(WindowTest, EmptyAddressAndFlashPlaceStillMeanZero) {
    {
        // An empty address field goes out as address 0, the last address byte the line receives.
        SentCount sent(*line_);
        SetText(window_.get(), 1009, "");
        Press(window_.get(), kStateButton);
        EXPECT_EQ(sent.LastAddress(), 0);
    }
    // Only the start of the log is compared, as more lines may follow the failure line.
    const std::string failed = Lines({"取得设备状态失败！设备地址为 0 。"});
    EXPECT_EQ(Log().substr(0, failed.size()), failed);
    PollState(1);
    QWidget* flash = Tab("读取FLASH");
    SetText(flash, 1006, "4");
    Press(flash, 1005);
    // Sector and page address left empty: the 0x75 frame carries zeros where they go, followed by
    // the length 4.
    const auto sent = State().log.back();
    EXPECT_EQ(sent.function, 0x75);
    EXPECT_EQ(sent.data, (Bytes{0x00, 0x00, 0x00, 0x04}));
}

TEST_F(WindowTest, ClearAsksNamingTheTerminalAndNoKeepsTheRecords) {
    line_->With(1, [](Terminal& t) { t.AddTrade(SomeTrade()); });
    PollState(1);
    QWidget* page = Tab("交易记录");
    window_->LogBox()->clear();
    // No box answer is queued, so RecordingBoxes answers 否 and the records stay.
    Press(page, 1021);  // answered 否
    EXPECT_EQ(boxes_.asked, QStringList{"清空设备 1 的全部交易记录？尚未采集的记录将丢失。"});
    EXPECT_EQ(State().records.size(), 1u);
    // No frame of function 0x68 reached the terminal after the 否.
    for (const auto& f : State().log)
        EXPECT_NE(f.function, 0x68);
    EXPECT_EQ(Log(), "");

    // With 是 queued, the second press asks again, making two questions in all, then clears the
    // records.
    boxes_.answers.push_back(true);
    Press(page, 1021);
    EXPECT_EQ(boxes_.asked.size(), 2);
    EXPECT_TRUE(State().records.empty());
    EXPECT_EQ(Log(), Lines({"清空交易记录成功。"}));
}

TEST_F(WindowTest, ClearBeforeAnyPollAsksAboutTheCurrentTerminal) {
    line_->With(1, [](Terminal& t) { t.AddTrade(SomeTrade()); });
    // No poll has named a terminal yet, so the question speaks of 当前设备 instead of an address
    // number.
    Press(Tab("交易记录"), 1021);
    EXPECT_EQ(boxes_.asked, QStringList{"清空当前设备的全部交易记录？尚未采集的记录将丢失。"});
    EXPECT_EQ(State().records.size(), 1u);
}

TEST_F(WindowTest, ReadsFillThePagesFields) {
    line_->With(1, [](Terminal& t) {
        t.State().taskNumber = 1234;
        t.State().categories[3] = testsupport::SomeCategory();
        // Far from the window's start time, so that a stale picker would show.
        t.State().clockOffset = -std::chrono::hours(24 * 400 + 5) - std::chrono::minutes(7);
    });
    PollState();

    QWidget* task = Tab("设备任务号");
    SetText(task, 1006, "55");
    // 55 is typed first so the read has to overwrite it with 1234.
    Press(task, 1001);
    EXPECT_EQ(Find<QLineEdit>(task, 1006)->text(), "1234");
    // With the task number unset, the field empties and shows the placeholder, and the log line
    // reads -1.
    line_->With(1, [](Terminal& t) { t.State().taskNumber.reset(); });
    Press(task, 1001);
    EXPECT_EQ(Find<QLineEdit>(task, 1006)->text(), "");
    EXPECT_EQ(Find<QLineEdit>(task, 1006)->placeholderText(), "未设置");

    QWidget* sort = Tab("人员类别信息");
    SetText(sort, 1027, "3");
    // A typed 9.99 is replaced by the 12.50 the read returns.
    SetText(sort, 1028, "9.99");
    Press(sort, 1033);
    EXPECT_EQ(Find<QLineEdit>(sort, 1027)->text(), "3");
    EXPECT_EQ(Find<QLineEdit>(sort, 1028)->text(), "12.50");
    EXPECT_EQ(Find<QLineEdit>(sort, 1030)->text(), "100.00");
    EXPECT_EQ(Find<QLineEdit>(sort, 1031)->text(), "5");

    QWidget* clock = Tab("时间日期");
    Press(clock, 1002);
    const QDateTime shown(Find<QDateEdit>(clock, 1018)->date(),
                          Find<QTimeEdit>(clock, 1019)->time());
    const QDateTime expected =
        QDateTime::currentDateTime().addSecs(-(400 * 24 + 5) * 3600 - 7 * 60);
    // The pickers must show the terminal's clock, about 400 days and 5 hours 7 minutes behind,
    // within 120 s.
    EXPECT_LT(std::abs(shown.secsTo(expected)), 120) << shown.toString().toStdString();
    // 设置 now sets what was read, not the window's start time.
    const auto before = State().clockOffset;
    // Setting what was read leaves the terminal's offset within 120 s of where it was.
    Press(clock, 1016);
    EXPECT_LT(std::chrono::abs(State().clockOffset - before), std::chrono::seconds(120));

    // The log lines are those of the Part.
    const std::string log = Log();
    EXPECT_NE(log.find("任务号：1234\n"), std::string::npos) << log;
    EXPECT_NE(log.find("任务号：-1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("卡底金为：12.50\t\t日限制金额为：100.00\t日限制次数为：5\n"),
              std::string::npos)
        << log;
}

// The real question box: Enter answers 否, its default.
TEST(ConfirmBox, EnterAnswersNo) {
    // Default and escape both point at 否, so neither Enter nor Esc confirms.
    const auto box = ConfirmBox(nullptr, QStringLiteral("清空设备 5 的全部交易记录？"));
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->escapeButton(), box->button(QMessageBox::No));
    EXPECT_EQ(box->button(QMessageBox::Yes)->text(), "是");
    EXPECT_EQ(box->button(QMessageBox::No)->text(), "否");
    // Queued before Confirm starts the modal loop; the Return key press is delivered inside that
    // loop.
    QTimer::singleShot(0, [] {
        ASSERT_TRUE(
            ProcessUntil([] { return QApplication::activeModalWidget() != nullptr; }, 5000));
        QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    });
    QtMessageBoxes boxes;
    EXPECT_FALSE(boxes.Confirm(nullptr, QStringLiteral("清空设备 5 的全部交易记录？")));
}

// A number the link cannot take, left in the settings file, comes back as the default with
// one line each, once.
TEST(RememberedLinkNumbers, OutOfRangeOrUnreadableFallBackSaidOnce) {
    {
        // The settings handle is let go at the end of this scope, before the window reads the
        // settings.
        const auto settings = OpenUiSettings();
        settings->setValue("link/port", "300");
        settings->setValue("link/baud", "fast");
        settings->setValue("link/tcp_port", "85549");
        settings->setValue("link/address", "abc");
    }
    ScriptedChooser chooser;
    RecordingBoxes boxes;
    {
        CTestDlg window(chooser, boxes);
        // The fallback defaults: serial port 1, 19200 baud, TCP port 1001 and an empty address.
        EXPECT_EQ(Find<QLineEdit>(&window, 1006)->text(), "1");
        EXPECT_EQ(Find<QComboBox>(&window, 1023)->currentText(), "19200");
        EXPECT_EQ(Find<QLineEdit>(&window, 1008)->text(), "1001");
        EXPECT_EQ(
            window.findChild<QLineEdit*>(ControlName(1009), Qt::FindDirectChildrenOnly)->text(),
            "");
        // One line for each bad value, in this order, with the address cleared and not given a
        // default.
        EXPECT_EQ(window.LogBox()->toPlainText().toStdString(),
                  Lines({"窗口设置中的串口号超出范围（1–255）：300，已改用默认值 1。",
                         "窗口设置中的波特率不是数字：fast，已改用默认值 19200。",
                         "窗口设置中的端口超出范围（1–65535）：85549，已改用默认值 1001。",
                         "窗口设置中的设备地址(十进制)不是数字：abc，已清空。"}));
    }
    // The window kept the defaults; the next start has nothing to say.
    CTestDlg again(chooser, boxes);
    EXPECT_EQ(again.LogBox()->toPlainText(), "");
    // The TCP port still comes back as the default 1001 on the second start.
    EXPECT_EQ(Find<QLineEdit>(&again, 1008)->text(), "1001");
}

TEST(RememberedLinkNumbers, UsableValuesAndEmptyFieldsComeBackAsLeft) {
    {
        const auto settings = OpenUiSettings();
        // The top edges of the ranges (255 for the serial port, 65535 for the TCP port) and an
        // empty address come back silently.
        settings->setValue("link/port", "255");
        settings->setValue("link/baud", "921600");
        settings->setValue("link/tcp_port", "65535");
        settings->setValue("link/address", "");
    }
    ScriptedChooser chooser;
    RecordingBoxes boxes;
    CTestDlg window(chooser, boxes);
    EXPECT_EQ(Find<QLineEdit>(&window, 1006)->text(), "255");
    EXPECT_EQ(Find<QComboBox>(&window, 1023)->currentText(), "921600");
    EXPECT_EQ(Find<QLineEdit>(&window, 1008)->text(), "65535");
    EXPECT_EQ(window.LogBox()->toPlainText(), "");
}

}  // namespace
}  // namespace uitest
