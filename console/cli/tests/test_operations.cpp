// Every operation of the console from vktm against the simulated line: success lines, the
// lines of a silent terminal, component errors, and the checks that refuse before sending.
#include <functional>

#include "cli_fixture.h"
#include "sim/flash.h"
#include "sim/trade_record.h"

namespace clitest {
namespace {

// The lines the console prints for the record SomeTrade() builds, closed by an empty line; the
// trade case and both recollect cases expect exactly these.
const std::vector<std::string> kTradeLines{
    "卡号：\t\t100044", "终端号：\t1", "交易类型：\t消费(0x01)",          "交易金额：\t15.23",
    "余额：\t\t484.77", "流水号：\t7", "交易时间：\t2024-01-15 10:20:30", ""};

// One console invocation: `args` follow `--addr 1`, `setup` prepares terminal 1 before the run and
// `check` inspects the terminal's state after it; either may stay null.
struct OpCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> lines;  // after the state poll's line
    std::function<void(Terminal&)> setup = nullptr;
    std::function<void(const TerminalState&)> check = nullptr;
};

// googletest calls this to show a parameter, so a failing case is named by `name` rather than
// dumped as raw bytes.
void PrintTo(const OpCase& c, std::ostream* os) {
    *os << c.name;
}

class OperationTest : public CliTest {
  protected:
    // Runs `vktm --addr 1 ARGS`: the state poll's line, then `lines`, and `status`.
    void ExpectPollThen(const std::vector<std::string>& args, const std::vector<std::string>& lines,
                        int status) {
        // Every case addresses terminal 1, which is why the expected output starts with kStateLine
        // before the operation's own lines.
        std::vector<std::string> all{"--addr", "1"};
        all.insert(all.end(), args.begin(), args.end());
        const VktmRun run = Run(all);
        std::vector<std::string> expected{kStateLine};
        expected.insert(expected.end(), lines.begin(), lines.end());
        // Standard error rides along in the failure message, so a mismatch shows what the console
        // reported.
        EXPECT_EQ(run.out, Lines(expected)) << run.err;
        EXPECT_EQ(run.status, status);
    }
};

// Parameterised over kSucceeding; the suites for the other links derive from it and reuse
// RunSucceeding, so each case must pass on every link.
class Succeeds : public OperationTest, public ::testing::WithParamInterface<OpCase> {
  protected:
    void RunSucceeding(const OpCase& c);
};

TEST_P(Succeeds, PrintsItsLinesAndExitsZero) {
    RunSucceeding(GetParam());
}

// Setup goes through terminal 1 before the run so the state is in place when the console asks; the
// check reads State() only after the run has exited 0.
void Succeeds::RunSucceeding(const OpCase& c) {
    if (c.setup)
        line_->With(1, c.setup);
    ExpectPollThen(c.args, c.lines, 0);
    if (c.check)
        c.check(State());
}

// Expected hex dump for reading `n` flash bytes: each byte comes from Flash::PatternByte, the same
// source the simulated terminal reads, printed as two upper-case digits and a space, so n = 3
// gives "XX XX XX " with a trailing space.
std::string FlashHex(uint32_t sector, uint32_t offset, uint32_t n) {
    std::string hex;
    // Four chars hold the two digits, the space and snprintf's terminating NUL.
    char buf[4];
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02X ", Flash::PatternByte(sector, offset + i));
        hex += buf;
    }
    return hex;
}

// Each entry runs on six links: plain, RFC 2217 and the four echoing variants; task_unset shows
// that with no setup the task number prints as -1.
const std::vector<OpCase> kSucceeding{
    OpCase{"version",
           {"version"},
           {"设备版本号为：0x0312"},
           [](Terminal& t) { t.State().hardwareVersion = 0x0312; }},
    // The GID's two words shown in little-endian order are the double 45000.25.
    OpCase{"gid",
           {"gid"},
           {"设备GID：00 00 00 00 08 F9 E5 40 \t2023-03-15 06:00:00"},
           [](Terminal& t) { t.State().gid = {0, 0, 0, 0, 0x40, 0xE5, 0xF9, 0x08}; }},
    OpCase{"set_clock",
           {"set-clock", "2009-03-07 14:05:09"},
           {"设置设备日期成功！"},
           nullptr,
           [](const TerminalState& s) {
               // The set-clock request is the last frame the terminal logged, so back() is that
               // request.
               const auto& sent = s.log.back();
               EXPECT_EQ(sent.function, 0x67);
               // Each field of "2009-03-07 14:05:09" goes out as the byte with the same two hex
               // digits, year without its century: 09 03 07 14 05 09.
               EXPECT_EQ(sent.data, (Bytes{0x09, 0x03, 0x07, 0x14, 0x05, 0x09}));
           }},
    OpCase{"sync_clock",
           {"sync-clock"},
           {"设备时钟与计算机时钟同步成功。"},
           [](Terminal& t) { t.State().clockOffset = std::chrono::hours(30); },
           [](const TerminalState& s) {
               // The offset starts at 30 hours; after syncing it must lie within two minutes
               // either way, which leaves room for the run's own time.
               EXPECT_LT(std::chrono::abs(s.clockOffset), std::chrono::seconds(120));
           }},
    OpCase{"task_unset", {"task"}, {"任务号：-1"}},
    OpCase{"task", {"task"}, {"任务号：1234"}, [](Terminal& t) { t.State().taskNumber = 1234; }},
    OpCase{"set_task",
           {"set-task", "98765"},
           {"设置任务号成功。"},
           nullptr,
           [](const TerminalState& s) { EXPECT_EQ(s.taskNumber, 98765u); }},
    // 0.29 has no exact binary form; all 29 cents still go out.
    OpCase{"day_sum_keeps_cents",
           {"day-sum", "0.29"},
           {"设置设备日消费统计金额成功。"},
           nullptr,
           [](const TerminalState& s) { EXPECT_EQ(s.daySumCents, 29); }},
    OpCase{"day_sum",
           {"day-sum", "1.5"},
           {"设置设备日消费统计金额成功。"},
           nullptr,
           [](const TerminalState& s) { EXPECT_EQ(s.daySumCents, 150); }},
    OpCase{"trade_none", {"trade"}, {"无交易记录！"}},
    OpCase{"trade", {"trade"}, kTradeLines, [](Terminal& t) { t.AddTrade(SomeTrade()); }},
    OpCase{"trade_bad_checksum",
           {"trade"},
           {"采集到一条交易记录，但存在错误。",
            "原始数据：" +
                [] {
                    // The dump the console prints for a record it rejects: the same image setup
                    // stores, with byte 24 flipped, wrapped in a function 0x69 frame, so the
                    // framing bytes belong in the expected text too.
                    RecordImage r = MakeTradeRecord(SomeTrade());
                    // Must match the flip in setup exactly, or the expected dump differs from what
                    // the terminal sends.
                    r[24] ^= 0x5A;
                    std::string hex;
                    char buf[4];
                    for (uint8_t b : EncodeFrame({0x69, Bytes(r.begin(), r.end())})) {
                        std::snprintf(buf, sizeof buf, "%02X ", b);
                        hex += buf;
                    }
                    return hex;
                }()},
           [](Terminal& t) {
               // AddTrade takes trade fields, so the corrupted image is pushed straight into the
               // terminal's records instead.
               RecordImage r = MakeTradeRecord(SomeTrade());
               r[24] ^= 0x5A;
               t.State().records.push_back({r, false});
           }},
    // A goods record: an entry per goods number, each with the trade's serial.
    OpCase{"trade_goods",
           {"trade"},
           {"商品辅助记录", "商品编号：\t3\t\t数量：\t1.50\t\t流水号：7", "商品辅助记录",
            "商品编号：\t21\t\t数量：\t0.05\t\t流水号：7", ""},
           [](Terminal& t) {
               // Quantities are in hundredths: 150 prints as 1.50 and 5 as 0.05; the 7 given to
               // MakeGoodsRecord is the serial both entries print.
               const GoodsEntry goods[] = {{3, 150}, {21, 5}};
               t.State().records.push_back({MakeGoodsRecord(goods, 7), false});
           }},
    OpCase{"trade_end", {"trade-end"}, {"结束采集交易记录成功！"}},
    OpCase{"recollect",
           {"recollect", "2024-01-15", "2024-01-16"},
           kTradeLines,
           [](Terminal& t) { t.AddTrade(SomeTrade()); }},
    // Same day, the start time later than the end time: the days are what count.
    OpCase{"recollect_same_day",
           {"recollect", "2024-01-15 23:00", "2024-01-15 01:00"},
           kTradeLines,
           [](Terminal& t) { t.AddTrade(SomeTrade()); }},
    OpCase{"recollect_end", {"recollect-end"}, {"结束重采集交易记录成功！"}},
    OpCase{"clear_trades",
           {"clear-trades"},
           {"清空交易记录成功。"},
           [](Terminal& t) { t.AddTrade(SomeTrade()); },
           [](const TerminalState& s) { EXPECT_TRUE(s.records.empty()); }},
    OpCase{"category",
           {"category", "3"},
           {"卡底金为：12.50\t\t日限制金额为：100.00\t日限制次数为：5"},
           [](Terminal& t) { t.State().categories[3] = testsupport::SomeCategory(); }},
    OpCase{"set_category",
           {"set-category", "3", "12.5", "100", "5"},
           {"设置人员类别信息成功！"},
           nullptr,
           [](const TerminalState& s) {
               // ASSERT rather than EXPECT, so at() is never reached for a category the terminal
               // never stored.
               ASSERT_TRUE(s.categories.count(3));
               const Category& c = s.categories.at(3);
               // Amounts arrive in cents: 12.5 becomes 1250 and 100 becomes 10000.
               EXPECT_EQ(c.baseMoneyCents, 1250);
               EXPECT_EQ(c.dailyLimitCents, 10000);
               EXPECT_EQ(c.dailyLimitCount, 5);
           }},
    OpCase{"card_key_groups",
           {"card-key", "3C 9A 5E 07 D1 48", "1", "2"},
           {"设置密钥成功。"},
           nullptr,
           [](const TerminalState& s) {
               // The six space-separated groups arrive byte for byte; the next two cases show the
               // same key also accepted as one lower-case run and as single digits split by
               // spaces.
               EXPECT_EQ(s.card.key, (std::array<uint8_t, 6>{0x3C, 0x9A, 0x5E, 0x07, 0xD1, 0x48}));
               EXPECT_EQ(s.card.basicSector, 1);
               EXPECT_EQ(s.card.consumeSector, 2);
           }},
    OpCase{"card_key_run", {"card-key", "3c9a5e07d148", "1", "2"}, {"设置密钥成功。"}},
    OpCase{
        "card_key_digits", {"card-key", "3 C 9 A 5 E 0 7 D 1 4 8", "1", "2"}, {"设置密钥成功。"}},
    OpCase{"flash_26", {"flash", "2", "100", "26"}, {FlashHex(2, 100, 26)}},
    OpCase{"flash_two_byte_sector", {"flash", "256", "5", "3"}, {FlashHex(256, 5, 3)}}};

// Each case's name becomes its test name, so names must stay unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, Succeeds, ::testing::ValuesIn(kSucceeding),
                         [](const auto& info) { return std::string(info.param.name); });

// The same actions through ser2net speaking RFC 2217 in front of the line's pseudo-terminal:
// each exchange needs the parity of its address byte and of its frame set right.
class SucceedsOverRfc2217 : public Succeeds {
  protected:
    // The base SetUp runs first, so the line exists before the route is switched to RFC 2217.
    void SetUp() override {
        Succeeds::SetUp();
        UseRfc2217();
    }
};

TEST_P(SucceedsOverRfc2217, PrintsItsLinesAndExitsZero) {
    RunSucceeding(GetParam());
}

// The AllOnes instantiation further down adds more cases to this same suite.
INSTANTIATE_TEST_SUITE_P(Cli, SucceedsOverRfc2217, ::testing::ValuesIn(kSucceeding),
                         [](const auto& info) { return std::string(info.param.name); });

// The same actions on a two-wire line whose adapter hands back every byte sent, through the
// converter and through a pseudo-terminal, with the echo read back as told and as decided.
struct EchoingLine {
    // Names the variant; `pty` picks the pseudo-terminal over the converter, and `echo` is the
    // value passed with --echo.
    const char* name;
    bool pty;
    const char* echo;
};

class SucceedsOnAnEchoingLine : public Succeeds {
  protected:
    // Restarts the line with echo on, optionally moves it behind a pseudo-terminal, and stores the
    // --echo argument in linkArgs_.
    void StartEchoing(const EchoingLine& how) {
        LineConfig config;
        config.echo = true;
        // Start replaces the line the base SetUp made, so it has to come after Succeeds::SetUp.
        Start(config);
        if (how.pty)
            UsePty();
        linkArgs_ = {"--echo", how.echo};
    }
};

// googletest needs a separate fixture class for each suite, so the macro gives every echoing
// variant its own class, test and instantiation; #Name supplies the variant's name.
#define VKTM_ECHOING_LINE(Name, Pty, Echo)                                \
    class Name : public SucceedsOnAnEchoingLine {                         \
      protected:                                                          \
        void SetUp() override {                                           \
            Succeeds::SetUp();                                            \
            StartEchoing({#Name, Pty, Echo});                             \
        }                                                                 \
    };                                                                    \
    TEST_P(Name, PrintsItsLinesAndExitsZero) {                            \
        RunSucceeding(GetParam());                                        \
    }                                                                     \
    INSTANTIATE_TEST_SUITE_P(Cli, Name, ::testing::ValuesIn(kSucceeding), \
                             [](const auto& info) { return std::string(info.param.name); })

// The four combinations: converter or pseudo-terminal, each with --echo on and --echo auto.
VKTM_ECHOING_LINE(EchoOnThroughConverter, false, "on");
VKTM_ECHOING_LINE(EchoAutoThroughConverter, false, "auto");
VKTM_ECHOING_LINE(EchoOnThroughPty, true, "on");
VKTM_ECHOING_LINE(EchoAutoThroughPty, true, "auto");

// Refusals: the checks come before any frame, so the terminal sees none.
class Refuses : public OperationTest, public ::testing::WithParamInterface<OpCase> {};

// Exit status 1, and the terminal's log must hold nothing once the run is over.
TEST_P(Refuses, BeforeSendingAnything) {
    const OpCase& c = GetParam();
    ExpectPollThen(c.args, c.lines, 1);
    EXPECT_TRUE(State().log.empty());
}

// Lengths 0 and -3 get the range message while 27 gets its own; a key must be exactly six
// two-digit hex bytes; the recollect end lies a day before the start, unlike the accepted
// recollect_same_day.
INSTANTIATE_TEST_SUITE_P(
    Cli, Refuses,
    ::testing::Values(
        OpCase{"flash_27", {"flash", "0", "0", "27"}, {"读取长度不能超过 26 字节。"}},
        OpCase{"flash_0", {"flash", "0", "0", "0"}, {"读取长度超出范围（1–26）：0"}},
        OpCase{"flash_negative", {"flash", "0", "0", "-3"}, {"读取长度超出范围（1–26）：-3"}},
        OpCase{"key_five_bytes", {"card-key", "3C 9A 5E 07 D1", "1", "2"}, {"密钥填写有误！"}},
        OpCase{
            "key_seven_bytes", {"card-key", "3C 9A 5E 07 D1 48 00", "1", "2"}, {"密钥填写有误！"}},
        OpCase{"key_odd_digit", {"card-key", "3C 9A 5E 07 D1 4", "1", "2"}, {"密钥填写有误！"}},
        OpCase{"key_letter", {"card-key", "3C 9A 5E 07 D1 4G", "1", "2"}, {"密钥填写有误！"}},
        OpCase{"recollect_end_before_start",
               {"recollect", "2024-01-15", "2024-01-14 23:59:59"},
               {"起始日期不能大于截至日期！"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A terminal that does not answer one command (a corrupted answer where silence would take
// tens of seconds).
struct SilentCase {
    const char* name;
    std::vector<std::string> args;
    // The function code whose answer the fault replaces.
    int command;
    FaultKind kind;
    std::vector<std::string> lines;  // after the state poll's line
    // Most failures exit 1; the end-of-run cases override this with 0.
    int status = 1;
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class SilentTerminal : public OperationTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentTerminal, PrintsTheFailureLine) {
    const SilentCase& c = GetParam();
    // Only `command` is faulted, so the state poll before it still succeeds and prints kStateLine.
    AddFault(c.command, c.kind);
    ExpectPollThen(c.args, c.lines, c.status);
}

// kGarbled serves the cases where silence would take tens of seconds.
constexpr FaultKind kSilent = FaultKind::Silence;
constexpr FaultKind kGarbled = FaultKind::BadChecksum;

// sync_clock faults 0x67 just as set_clock does, so it fails through the same request; trade_end
// and recollect_end print success and exit 0 even though their answer never comes.
INSTANTIATE_TEST_SUITE_P(
    Cli, SilentTerminal,
    ::testing::Values(
        SilentCase{"version", {"version"}, 0x62, kSilent, {"取得设备版本号失败！。"}},
        SilentCase{"gid", {"gid"}, 0x77, kSilent, {"读取GID失败！"}},
        SilentCase{"clock", {"clock"}, 0x66, kSilent, {"读取设备日期时间失败！"}},
        SilentCase{"set_clock",
                   {"set-clock", "2009-03-07 14:05:09"},
                   0x67,
                   kSilent,
                   {"设置设备日期失败！"}},
        SilentCase{"sync_clock", {"sync-clock"}, 0x67, kSilent, {"设备时钟与计算机时钟同步失败！"}},
        SilentCase{"task", {"task"}, 0x73, kSilent, {"读取任务号失败！"}},
        SilentCase{"set_task", {"set-task", "5"}, 0x74, kSilent, {"设置任务号失败！"}},
        SilentCase{"day_sum", {"day-sum", "1"}, 0x76, kSilent, {"设置设备日消费统计金额失败！"}},
        SilentCase{"trade", {"trade"}, 0x69, kSilent, {"采集交易记录失败！"}},
        // Ending a run does not look at the answer.
        SilentCase{"trade_end", {"trade-end"}, 0x69, kSilent, {"结束采集交易记录成功！"}, 0},
        SilentCase{"recollect",
                   {"recollect", "2024-01-01", "2024-01-02"},
                   0x6A,
                   kSilent,
                   {"采集交易记录失败！"}},
        SilentCase{
            "recollect_end", {"recollect-end"}, 0x6A, kSilent, {"结束重采集交易记录成功！"}, 0},
        SilentCase{"clear_trades", {"clear-trades"}, 0x68, kGarbled, {"清空交易记录失败！"}},
        SilentCase{"category", {"category", "1"}, 0x6E, kSilent, {"读取人员类别信息失败！"}},
        SilentCase{"set_category",
                   {"set-category", "1", "1", "1", "1"},
                   0x6D,
                   kGarbled,
                   {"设置人员类别信息失败！"}},
        SilentCase{"card_key",
                   {"card-key", "3C 9A 5E 07 D1 48", "1", "2"},
                   0x70,
                   kSilent,
                   {"设置密钥失败！"}},
        SilentCase{"flash", {"flash", "0", "0", "4"}, 0x75, kSilent, {"读取 FLASH 数据失败！"}},
        // A failed voice clear: FailedClearSendsNoVoiceFile, with a file that can go.
        SilentCase{"clear_fonts", {"clear-fonts"}, 0x39, kGarbled, {"字库图标清除失败！"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --trace puts the decoded meaning beside each line of the link's trace, faults marked.
TEST_F(CliTest, TraceGivesEachByteGroupItsMeaning) {
    // Only the version reply is faulted with a bad checksum, so the trace must show the state
    // poll's answer normally before the marked fault.
    AddFault(0x62, FaultKind::BadChecksum, 1);
    const VktmRun run = Run({"--trace", "--addr", "1", "version"});
    EXPECT_EQ(run.status, 1) << run.err;
    const std::vector<std::string> wanted{
        "TX mark  01", "地址 1", "应答 0x61 状态应答；地址 1 错误码 0x00（已执行）请求码 0x00",
        "请求 0x62 读版本", "故障：应答 0x62 读版本；版本 0x0300；校验错"};
    // Each search starts where the previous match began, so the wanted texts must appear in this
    // order.
    size_t at = 0;
    for (const std::string& w : wanted) {
        at = run.err.find(w, at);
        // ASSERT stops the loop so npos is never used as the next starting point.
        ASSERT_NE(at, std::string::npos) << w << " in order in:\n" << run.err;
    }
}

TEST_F(CliTest, SilentStatePollNamesTheAddress) {
    AddFault(kStatePoll, FaultKind::Silence);
    // No --addr: the poll of address 1 is the operation itself, so a failure prints no kStateLine,
    // only a line naming the address.
    const VktmRun run = Run({"state", "1"});
    EXPECT_EQ(run.out, Lines({"取得设备状态失败！设备地址为 1 。"}));
    EXPECT_EQ(run.status, 1);
}

TEST_F(CliTest, StatePollOfAnotherTerminalSelectsIt) {
    // Two terminals, at addresses 1 and 7; only 7 is given a version, so 0x0707 in the output
    // proves the console selected 7.
    Start(LineConfig{{1, 7}});
    line_->With(7, [](Terminal& t) { t.State().hardwareVersion = 0x0707; });
    const VktmRun run = Run({"--addr", "7", "version"});
    EXPECT_EQ(run.out, Lines({kStateLine, "设备版本号为：0x0707"}));
    EXPECT_EQ(run.status, 0);
}

// A fresh line selects nobody: a failure before any state poll says so, once per run.
struct HintCase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    // A function code to keep silent, or 0 to fault nothing.
    int silentCommand;  // 0: none
    // Whether the hint must appear exactly once or not at all.
    bool hint;
};

void PrintTo(const HintCase& c, std::ostream* os) {
    *os << c.name;
}

class SelectionHint : public CliTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(SelectionHint, NamesTheMissingSelectionOnce) {
    const HintCase& c = GetParam();
    if (c.silentCommand != 0)
        AddFault(c.silentCommand, FaultKind::Silence);
    const VktmRun run = Run(c.args, c.input);
    // Matched including its newline, so a hint with other trailing text is not counted.
    const std::string hint = "no terminal selected: give --addr N or a state line first\n";
    size_t count = 0;
    // Restarting at at + 1 counts each occurrence once and still finds back-to-back copies.
    for (size_t at = run.err.find(hint); at != std::string::npos; at = run.err.find(hint, at + 1))
        ++count;
    EXPECT_EQ(count, c.hint ? 1u : 0u) << run.err;
    EXPECT_EQ(run.status, 1);
}

// The batch case runs two commands yet expects one hint; after --addr or after a failed state poll
// a failure gives no hint.
INSTANTIATE_TEST_SUITE_P(
    Cli, SelectionHint,
    ::testing::Values(HintCase{"no_selection", {"version"}, "", 0, true},
                      HintCase{"batch_without_state", {"batch", "-"}, "version\ntask\n", 0, true},
                      HintCase{"after_addr", {"--addr", "1", "version"}, "", 0x62, false},
                      HintCase{"failed_state_poll", {"state", "1"}, "", kStatePoll, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No such serial device: the link's text, once per action, and no command line.
class MissingPort : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(MissingPort, PrintsTheLinkErrorOnly) {
    std::vector<std::string> args{"--port", "7"};
    const auto& action = GetParam();
    args.insert(args.end(), action.begin(), action.end());
    // Port 7 is resolved through VKTM_COM7 to a device path that does not exist.
    const VktmRun run = RunVktm(args, {{"VKTM_COM7", "/nonexistent/ttyVKTM"}});
    std::vector<std::string> expected;
    // voice and fonts first print the file and a count line, and upgrade a line that its file
    // opened, all before the port is tried.
    if (action[0] == "voice" || action[0] == "fonts")
        expected = {action[1], "文件数量共1个"};
    if (action[0] == "upgrade")
        expected = {"升级文件打开成功"};
    expected.push_back("无法打开串口。");
    // Every action ends with these two lines.
    expected.push_back("串口 7 即 /nonexistent/ttyVKTM");  // which device the number named
    EXPECT_EQ(run.out, Lines(expected)) << run.err;
    EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, MissingPort,
    ::testing::Values(
        std::vector<std::string>{"state", "1"}, std::vector<std::string>{"version"},
        std::vector<std::string>{"gid"}, std::vector<std::string>{"clock"},
        std::vector<std::string>{"set-clock", "2020-01-01 00:00:00"},
        std::vector<std::string>{"sync-clock"}, std::vector<std::string>{"task"},
        std::vector<std::string>{"set-task", "1"}, std::vector<std::string>{"day-sum", "1"},
        std::vector<std::string>{"trade"}, std::vector<std::string>{"trade-end"},
        std::vector<std::string>{"recollect", "2020-01-01", "2020-01-02"},
        std::vector<std::string>{"recollect-end"}, std::vector<std::string>{"clear-trades"},
        std::vector<std::string>{"category", "1"},
        std::vector<std::string>{"set-category", "1", "1", "1", "1"},
        std::vector<std::string>{"card-key", "3C 9A 5E 07 D1 48", "1", "2"},
        std::vector<std::string>{"flash", "0", "0", "1"},
        std::vector<std::string>{"voice", "/tmp/a.wav"},
        std::vector<std::string>{"upgrade", "/tmp/a.bin"}, std::vector<std::string>{"clear-fonts"},
        std::vector<std::string>{"fonts", "/tmp/Dis_a"}));

TEST_F(CliTest, UnreachableConverterIsReportedOnce) {
    // Nothing listens on the converter's address once it is gone.
    const std::string ip = converter_->Ip();
    // The address is read before reset, which drops the converter so nothing answers there.
    const std::string port = std::to_string(converter_->TcpPort());
    converter_.reset();
    // RunVktm with an explicit address, because the fixture's converter is gone.
    const VktmRun run = RunVktm({"--ip", ip, "--tcp-port", port, "version"});
    EXPECT_EQ(run.out, Lines({"连接IP地址出错！"}));
    EXPECT_EQ(run.status, 1);
}

// 0xFF in a request and in a reply crosses the telnet stream doubled and arrives once.
INSTANTIATE_TEST_SUITE_P(
    AllOnes, SucceedsOverRfc2217,
    ::testing::Values(
        OpCase{
            "card_key",
            {"card-key", "FF FF FF FF FF FF", "1", "2"},
            {"设置密钥成功。"},
            nullptr,
            [](const TerminalState& s) {
                // Six 0xFF key bytes must reach the terminal unchanged; the task case shows
                // 0xFFFFFFFF printed as -1, the same line task_unset gives.
                EXPECT_EQ(s.card.key, (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
            }},
        OpCase{"task",
               {"task"},
               {"任务号：-1"},
               [](Terminal& t) { t.State().taskNumber = 0xFFFFFFFF; }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, Rfc2217ServerWithoutSerialPortControlIsRefusedWithItsReason) {
    UseRfc2217("telnet");
    const VktmRun run = Run({"version"});
    // The refusal names the server by its own port and says parity cannot be set.
    EXPECT_EQ(run.out, Lines({"连接IP地址出错！",
                              "RFC 2217 服务器 127.0.0.1:" + std::to_string(ser2net_->Port()) +
                                  " 拒绝 COM-PORT-OPTION（RFC 2217 "
                                  "串口控制），无法设置校验位。"}))
        << run.err;
    EXPECT_EQ(run.status, 1);
    // The link fails before any request, so the terminal logs nothing.
    EXPECT_TRUE(State().log.empty());
}

// A converter that ignores its parity commands makes sending a frame raise the link's error:
// the error line, the line naming the link and what failed, then the operation's empty result
// line.
class ComponentErrorMidCommand : public CliTest,
                                 public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(ComponentErrorMidCommand, PrintsTheErrorThenAnEmptyLine) {
    // The converter now leaves parity commands unanswered, so sending a frame raises the link's
    // error.
    line_->SetConverterUnanswered(-1);
    const VktmRun run = Run(GetParam());
    const std::string link = converter_->Ip() + ":" + std::to_string(converter_->TcpPort());
    // Three lines: the send error, the line naming the link and what failed, and the operation's
    // empty result.
    EXPECT_EQ(run.out,
              Lines({"发送帧错误，无效串口或串口未打开。",
                     "链路：转换器 " + link + "，转换器未应答校验设置命令（连接仍在）。", ""}))
        << run.err;
    EXPECT_EQ(run.status, 1);
}

// One reading command and both collection commands.
INSTANTIATE_TEST_SUITE_P(
    Cli, ComponentErrorMidCommand,
    ::testing::Values(std::vector<std::string>{"task"}, std::vector<std::string>{"trade"},
                      std::vector<std::string>{"recollect", "2024-01-01", "2024-01-02"}));

}  // namespace
}  // namespace clitest
