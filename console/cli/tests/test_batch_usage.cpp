// Batch mode, the command line's own errors, serial mode through a pseudo-terminal.
#include <unistd.h>

#include <utility>

#include "cli_fixture.h"
#include "sim/pty_endpoint.h"

namespace clitest {
namespace {

TradeFields Trade(uint8_t address, uint32_t card, uint16_t serial) {
    TradeFields f;
    f.cardNumber = card;
    f.terminal = address;
    f.amountCents = 100;
    f.balanceCents = 900;
    f.time = CivilTime{2024, 2, 1, 9, 0, 0};
    f.serial = serial;
    return f;
}

std::vector<std::string> TradeLines(uint8_t address, uint32_t card, uint16_t serial) {
    return {"卡号：\t\t" + std::to_string(card),
            "终端号：\t" + std::to_string(address),
            "交易类型：\t消费(0x01)",
            "交易金额：\t1.00",
            "余额：\t\t9.00",
            "流水号：\t" + std::to_string(serial),
            "交易时间：\t02/01/24 09:00:00",
            ""};
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

class Batch : public CliTest {
  protected:
    void SetUp() override {
        Start(LineConfig{{1, 2}});
        for (uint8_t a : {1, 2}) {
            line_->With(a, [a](Terminal& t) {
                t.AddTrade(Trade(a, 1000 + a, 1));
                t.AddTrade(Trade(a, 2000 + a, 2));
            });
        }
    }
};

TEST_F(Batch, KeepsTheSelectedTerminalAndTheCollectionFlags) {
    const VktmRun run =
        Run({"batch", "-"}, "state 2\n\n# the next record follows the first\ntrade\ntrade\n");
    EXPECT_EQ(run.out,
              Lines(Concat({{kStateLine}, TradeLines(2, 1002, 1), TradeLines(2, 2002, 2)})))
        << run.err;
    EXPECT_EQ(run.status, 0);
}

TEST_F(Batch, SeparateRunsStartCollectionAgain) {
    // A new process starts with the first request again, so the unacknowledged record repeats.
    const VktmRun first = Run({"--addr", "2", "trade"});
    const VktmRun again = Run({"--addr", "2", "trade"});
    const auto records = [](const std::string& out) { return out.substr(out.find('\n') + 1); };
    EXPECT_EQ(records(first.out), Lines(TradeLines(2, 1002, 1)));
    EXPECT_EQ(records(again.out), Lines(TradeLines(2, 1002, 1)));
}

TEST_F(Batch, ReadsAFileAndQuotedWords) {
    const std::string path = WriteFile("session.txt", [] {
        const std::string text =
            "state 1\nset-clock \"2009-03-07 14:05:09\"\nclock\ncard-key \"3C 9A 5E 07 D1 48\" 1 "
            "2\n";
        return Bytes(text.begin(), text.end());
    }());
    const VktmRun run = Run({"batch", path});
    // The terminal's clock runs on from the time set: allow it some seconds.
    const std::string clockLine = "设备日期时间：03/07/09 14:05:";
    const std::string head = Lines({kStateLine, "设置设备日期成功！"}) + clockLine;
    ASSERT_EQ(run.out.substr(0, head.size()), head) << run.out;
    const int seconds = std::stoi(run.out.substr(head.size(), 2));
    EXPECT_GE(seconds, 9);
    EXPECT_LE(seconds, 30);
    EXPECT_EQ(run.out.substr(head.size() + 2), Lines({"", "设置密钥成功。"}));
    EXPECT_EQ(run.status, 0);
}

TEST_F(Batch, OneFailedLineMakesTheStatusOneAndTheRestStillRuns) {
    const VktmRun run = Run({"batch"}, "state 1\nflash 0 0 27\nversion\n");
    EXPECT_EQ(run.out, Lines({kStateLine, "读取长度不能超过 26 字节。", "设备版本号为：0x0300"}));
    EXPECT_EQ(run.status, 1);
}

TEST_F(Batch, AnUnusableLineStopsTheBatchBeforeItStarts) {
    const VktmRun run = Run({"batch"}, "state 1\nversion\nflash 0 0\n");
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("line 3"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(State().selected);
}

// Command lines that cannot run: a message on stderr, nothing on stdout, status 2.
class UsageErrors : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(UsageErrors, GiveStatusTwo) {
    const VktmRun run = RunVktm(GetParam());
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run.status, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"--port", "1"},
        std::vector<std::string>{"reboot"}, std::vector<std::string>{"version", "x"},
        std::vector<std::string>{"flash", "0", "0"}, std::vector<std::string>{"set-task", "12a"},
        std::vector<std::string>{"day-sum", "abc"},
        std::vector<std::string>{"set-clock", "2024-02-30 10:00:00"},
        std::vector<std::string>{"recollect", "2024-01-01"},
        std::vector<std::string>{"--port", "x", "version"},
        std::vector<std::string>{"--ip", "1.2.3", "version"},
        std::vector<std::string>{"--tcp-port", "70000", "version"},
        std::vector<std::string>{"--link", "tcp://1.2.3.4", "version"},
        std::vector<std::string>{"--link", "rfc2217://", "version"},
        std::vector<std::string>{"--link", "rfc2217://box:70000", "version"},
        std::vector<std::string>{"--link", "rfc2217://box", "--ip", "1.2.3.4", "version"},
        std::vector<std::string>{"--bogus", "version"}, std::vector<std::string>{"voice"},
        std::vector<std::string>{"batch", "/nonexistent/batch.txt"}));

// Unreadable streams and values a command cannot carry (never their low bits).
INSTANTIATE_TEST_SUITE_P(
    Ranges, UsageErrors,
    ::testing::Values(
        std::vector<std::string>{"batch", "/"}, std::vector<std::string>{"batch", "/dev/zero"},
        std::vector<std::string>{"state", "256"}, std::vector<std::string>{"state", "-1"},
        std::vector<std::string>{"--addr", "256", "version"},
        std::vector<std::string>{"category", "256"},
        std::vector<std::string>{"set-category", "-1", "1", "1", "1"},
        std::vector<std::string>{"set-category", "3", "1", "1", "256"},
        std::vector<std::string>{"set-category", "3", "-1", "1", "1"},
        std::vector<std::string>{"set-category", "3", "1", "21474836.48", "1"},
        std::vector<std::string>{"card-key", "3C 9A 5E 07 D1 48", "999", "1"},
        std::vector<std::string>{"card-key", "3C 9A 5E 07 D1 48", "1", "-1"},
        std::vector<std::string>{"flash", "65536", "0", "4"},
        std::vector<std::string>{"flash", "0", "70000", "4"},
        std::vector<std::string>{"flash", "0", "-1", "4"},
        std::vector<std::string>{"set-task", "-1"}, std::vector<std::string>{"day-sum", "0x10"},
        std::vector<std::string>{"day-sum", "-5"}, std::vector<std::string>{"day-sum", "1e3"},
        std::vector<std::string>{"day-sum", "inf"},
        std::vector<std::string>{"day-sum", "21474836.48"},
        std::vector<std::string>{"set-clock", "1999-12-31 23:59:59"},
        std::vector<std::string>{"set-clock", "2100-01-01 00:00:00"},
        // Port numbers and addresses must not cross over.
        std::vector<std::string>{"--port", "0", "version"},
        std::vector<std::string>{"--port", "-1", "version"},
        std::vector<std::string>{"--port", "256", "version"},
        std::vector<std::string>{"--port", "2147483647", "version"},
        std::vector<std::string>{"--ip", "0.1.2.3", "version"}));

// Out-of-range values against a live line: status 2 and no terminal is ever selected.
using ArgsAndInput = std::pair<std::vector<std::string>, std::string>;
class OutOfRange : public CliTest, public ::testing::WithParamInterface<ArgsAndInput> {};

TEST_P(OutOfRange, SendNothing) {
    const VktmRun run = Run(GetParam().first, GetParam().second);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run.status, 2);
    EXPECT_FALSE(State().selected);
}

INSTANTIATE_TEST_SUITE_P(Cli, OutOfRange,
                         ::testing::Values(ArgsAndInput{{"state", "257"}, ""},
                                           ArgsAndInput{{"--addr", "257", "version"}, ""},
                                           ArgsAndInput{{"batch"}, "state 1\nstate 513\n"}));

// A regular file beyond the bound is refused from its size, before it is read.
TEST_F(CliTest, OversizedBatchFileIsAUsageError) {
    const std::string path = WriteFile("big.txt", {});
    ASSERT_EQ(truncate(path.c_str(), 5 << 20), 0);
    const VktmRun run = Run({"batch", path});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("larger than 4 MB"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 2);
}

TEST(Help, ListsEveryActionAndOption) {
    const VktmRun run = RunVktm({"--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* word :
         {"--port",        "--ip",         "--tcp-port",  "--baud",       "--addr",    "--trace",
          "state",         "version",      "gid",         "clock",        "set-clock", "sync-clock",
          "task",          "set-task",     "day-sum",     "trade",        "trade-end", "recollect",
          "recollect-end", "clear-trades", "category",    "set-category", "card-key",  "flash",
          "voice",         "upgrade",      "clear-fonts", "fonts",        "batch",     "trades",
          "scan",          "--format",     "--lines",     "--scan-wait"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

// Serial mode: port 3 is the simulator's pseudo-terminal, opened again for every action.
TEST_F(CliTest, SerialSessionThroughAPseudoTerminal) {
    PtyEndpoint pty(line_);
    line_->With(1, [](Terminal& t) { t.State().taskNumber = 42; });
    const std::string wav = WriteFile("0003.wav", [] {
        Bytes b = Counting(44 + 300, 1);
        PutLE32(b, 40, 300);
        return b;
    }());
    const VktmRun run = RunVktm({"--port", "3", "batch"}, {{"VKTM_COM3", pty.SlavePath()}},
                                "state 1\nversion\ntask\nvoice " + wav + "\n");
    EXPECT_EQ(run.out,
              Lines({kStateLine, "设备版本号为：0x0300", "任务号：42", wav, "文件数量共1个",
                     "原语音已清除！", "0003 正在更新...", "0003 更新完成", "语音文件更新成功！"}))
        << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(State().voices.files.at(0).data.size(), 344u);
}

}  // namespace
}  // namespace clitest
