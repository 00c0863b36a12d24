// Batch mode, the command line's own errors, serial mode through a pseudo-terminal.
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "cli_fixture.h"
#include "sim/pty_endpoint.h"

namespace clitest {
namespace {

// Every field is fixed except the address, card and serial: 100 cents spent, 900 cents left, at
// 2024-02-01 09:00:00, so TradeLines can spell out the same record as 1.00 and 9.00.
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

// The lines vktm prints for a record built by Trade with the same arguments; the final empty
// string stands for the blank line that closes each record, so records can be joined one after
// another.
std::vector<std::string> TradeLines(uint8_t address, uint32_t card, uint16_t serial) {
    return {"卡号：\t\t" + std::to_string(card),
            "终端号：\t" + std::to_string(address),
            "交易类型：\t消费(0x01)",
            "交易金额：\t1.00",
            "余额：\t\t9.00",
            "流水号：\t" + std::to_string(serial),
            "交易时间：\t2024-02-01 09:00:00",
            ""};
}

// Joins the parts in the order given; an empty part adds nothing.
std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Terminals 1 and 2, each holding two records: card 1000+address with serial 1, then card
// 2000+address with serial 2, so terminal 2 gives 1002 and 2002.
class Batch : public CliTest {
  protected:
    void SetUp() override {
        // Replaces the fixture's default line with one whose terminals are at addresses 1 and 2,
        // before any records are added.
        Start(LineConfig{{1, 2}});
        for (uint8_t a : {1, 2}) {
            // `a` is captured by value so each terminal gets records naming its own address and
            // cards.
            line_->With(a, [a](Terminal& t) {
                t.AddTrade(Trade(a, 1000 + a, 1));
                t.AddTrade(Trade(a, 2000 + a, 2));
            });
        }
    }
};

// The batch selects terminal 2 once and skips the blank line and the '#' line; the second "trade"
// yields serial 2, not serial 1 again, because within one process the first record's
// acknowledgement carries over to the next request.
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
    // Drops everything up to the first line break, leaving only the record lines; with no line
    // break, find gives npos and npos+1 wraps to 0, so the whole output is kept.
    const auto records = [](const std::string& out) { return out.substr(out.find('\n') + 1); };
    EXPECT_EQ(records(first.out), Lines(TradeLines(2, 1002, 1)));
    EXPECT_EQ(records(again.out), Lines(TradeLines(2, 1002, 1)));
}

TEST_F(Batch, ReadsAFileAndQuotedWords) {
    // The quotes keep "2009-03-07 14:05:09" and the six-byte key each as one word; the key is
    // followed by its two separate numbers 1 and 2.
    const std::string path = WriteFile("session.txt", [] {
        const std::string text =
            "state 1\nset-clock \"2009-03-07 14:05:09\"\nclock\ncard-key \"3C 9A 5E 07 D1 48\" 1 "
            "2\n";
        return Bytes(text.begin(), text.end());
    }());
    const VktmRun run = Run({"batch", path});
    // The terminal's clock runs on from the time set: allow it some seconds.
    const std::string clockLine = "设备日期时间：2009-03-07 14:05:";
    // The expected text stops at the minutes, so the seconds can be read and bounded on their own.
    const std::string head = Lines({kStateLine, "设置设备日期成功！"}) + clockLine;
    ASSERT_EQ(run.out.substr(0, head.size()), head) << run.out;
    // The two characters after the minutes are the seconds; a set time of :09 that ran on for 12 s
    // reads 21, which passes 9..30.
    const int seconds = std::stoi(run.out.substr(head.size(), 2));
    EXPECT_GE(seconds, 9);
    EXPECT_LE(seconds, 30);
    // Whatever follows the two second digits: the end of the clock line, then the card-key reply.
    EXPECT_EQ(run.out.substr(head.size() + 2), Lines({"", "设置密钥成功。"}));
    EXPECT_EQ(run.status, 0);
}

// LEN 27 is one past the 26-byte limit: the refusal goes to stdout, "version" still runs, and the
// failure only shows in the status 1.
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

// Command lines that cannot run: a message naming the argument and what it may be on stderr,
// nothing on stdout, status 2.
struct Usage {
    // The command line as given, with no link options added.
    std::vector<std::string> args;
    std::string message;  // after "vktm: "
};

// Lets gtest show a failing case as its arguments, each in brackets, so empty or spaced arguments
// stay visible.
void PrintTo(const Usage& u, std::ostream* os) {
    for (const auto& a : u.args)
        *os << '[' << a << ']';
}

class UsageErrors : public ::testing::TestWithParam<Usage> {};

// No fixture line: every case must fail on the command line alone, and only the first line of
// stderr is compared.
TEST_P(UsageErrors, NameTheArgumentAndGiveStatusTwo) {
    const VktmRun run = RunVktm(GetParam().args);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), "vktm: " + GetParam().message);
    EXPECT_EQ(run.status, 2);
}

// Each case pairs a command line with the first stderr line expected after "vktm: ".
INSTANTIATE_TEST_SUITE_P(
    Cli, UsageErrors,
    ::testing::Values(
        Usage{{}, "no action given"}, Usage{{"--port", "1"}, "no action given"},
        Usage{{"reboot"}, "unknown action 'reboot'"}, Usage{{"version", "x"}, "usage: version"},
        Usage{{"flash", "0", "0"}, "usage: flash SECTOR ADDR LEN"},
        Usage{{"set-task", "12a"}, "N must be a whole number: '12a'"},
        Usage{{"set-task", "xyz"}, "N must be a whole number: 'xyz'"},
        Usage{{"day-sum", "abc"}, "YUAN must be an amount in yuan from 0 to 21474836.47: 'abc'"},
        Usage{{"set-clock", "2024-02-30 10:00:00"},
              "the date must be YYYY-MM-DD [HH:MM[:SS]]: '2024-02-30 10:00:00'"},
        Usage{{"recollect", "2024-01-01"}, "usage: recollect FROM TO"},
        Usage{{"--port", "x", "version"}, "--port must be a whole number: 'x'"},
        Usage{{"--ip", "1.2.3", "version"},
              "--ip must be an IPv4 address A.B.C.D, A from 1 to 255: '1.2.3'"},
        Usage{{"--tcp-port", "70000", "version"}, "--tcp-port must be 1 to 65535"},
        Usage{{"--link", "tcp://1.2.3.4", "version"},
              "--link: the link must be rfc2217://HOST[:PORT] (no rfc2217:// in front): "
              "'tcp://1.2.3.4'"},
        Usage{{"--link", "rfc2217://", "version"},
              "--link: the link must be rfc2217://HOST[:PORT] (no HOST): 'rfc2217://'"},
        Usage{{"--link", "rfc2217://box:70000", "version"},
              "--link: the link must be rfc2217://HOST[:PORT] (PORT from 1 to 65535): "
              "'rfc2217://box:70000'"},
        Usage{{"--link", "rfc2217://box", "--ip", "1.2.3.4", "version"},
              "--link and --ip name two links: give one"},
        Usage{{"--bogus", "version"}, "unknown option --bogus"},
        Usage{{"voice"}, "usage: voice FILE..."},
        Usage{{"batch", "/nonexistent/batch.txt"},
              "cannot read /nonexistent/batch.txt: No such file or directory"},
        Usage{{"scan", "10-2"}, "the scan range FROM-TO must not end before it starts: '10-2'"},
        Usage{{"trades", "--output"}, "usage: trades [--db | --output FILE]"},
        Usage{{"trades", "extra"}, "usage: trades [--db | --output FILE]"},
        Usage{{"--format", "xml", "state"},
              "--format must be text, csv, json or prometheus: 'xml'"},
        Usage{{"--scan-wait", "abc", "scan"}, "--scan-wait must be a whole number: 'abc'"},
        Usage{{"--format", "prometheus", "clock"}, "--format prometheus goes with survey only"},
        Usage{{"--max-drift", "5", "clock"}, "--max-drift goes with survey only"},
        Usage{{"--max-drift", "-1", "survey", "1"}, "--max-drift must be 0 to 31622400: '-1'"},
        Usage{{"survey"}, "usage: survey ADDRESSES"},
        Usage{{"--addr", "1", "survey", "1"},
              "--addr cannot go with survey: ADDRESSES names the terminals"},
        Usage{{"--lines", "/nonexistent/lines.txt", "scan"},
              "/nonexistent/lines.txt: cannot read the lines file: No such file or directory"}));

// Unreadable streams and values a command cannot carry (never their low bits).
INSTANTIATE_TEST_SUITE_P(
    Ranges, UsageErrors,
    ::testing::Values(
        Usage{{"batch", "/"}, "cannot read /: Is a directory"},
        Usage{{"batch", "/dev/zero"}, "/dev/zero is larger than 4 MB: not a batch"},
        Usage{{"--lines", "/dev/zero", "state"},
              "/dev/zero: the lines file must be a regular file, not a device"},
        Usage{{"--lines", "/", "state"}, "/: the lines file must be a regular file, not a folder"},
        Usage{{"state", "256"}, "ADDR must be 0 to 255: '256'"},
        Usage{{"state", "-1"}, "ADDR must be 0 to 255: '-1'"},
        Usage{{"--addr", "256", "version"}, "--addr must be 0 to 255: '256'"},
        Usage{{"category", "256"}, "N must be 0 to 255: '256'"},
        Usage{{"set-category", "-1", "1", "1", "1"}, "N must be 0 to 255: '-1'"},
        Usage{{"set-category", "3", "1", "1", "256"}, "COUNT must be 0 to 255: '256'"},
        Usage{{"set-category", "3", "-1", "1", "1"},
              "BASE must be an amount in yuan from 0 to 21474836.47: '-1'"},
        Usage{{"set-category", "3", "1", "21474836.48", "1"},
              "LIMIT must be an amount in yuan from 0 to 21474836.47: '21474836.48'"},
        Usage{{"card-key", "3C 9A 5E 07 D1 48", "999", "1"}, "BASIC must be 0 to 255: '999'"},
        Usage{{"card-key", "3C 9A 5E 07 D1 48", "1", "-1"}, "CONSUMPTION must be 0 to 255: '-1'"},
        Usage{{"flash", "65536", "0", "4"}, "SECTOR must be 0 to 65535: '65536'"},
        Usage{{"flash", "0", "70000", "4"}, "ADDR must be 0 to 65535: '70000'"},
        Usage{{"flash", "0", "-1", "4"}, "ADDR must be 0 to 65535: '-1'"},
        Usage{{"set-task", "-1"}, "N must be 0 to 2147483647: '-1'"},
        Usage{{"day-sum", "0x10"}, "YUAN must be an amount in yuan from 0 to 21474836.47: '0x10'"},
        Usage{{"day-sum", "-5"}, "YUAN must be an amount in yuan from 0 to 21474836.47: '-5'"},
        Usage{{"day-sum", "1e3"}, "YUAN must be an amount in yuan from 0 to 21474836.47: '1e3'"},
        Usage{{"day-sum", "inf"}, "YUAN must be an amount in yuan from 0 to 21474836.47: 'inf'"},
        Usage{{"day-sum", "21474836.48"},
              "YUAN must be an amount in yuan from 0 to 21474836.47: '21474836.48'"},
        Usage{{"day-sum", "1.005"}, "YUAN has more than two decimals (cents): '1.005'"},
        Usage{{"set-category", "3", "1", "0.001", "1"},
              "LIMIT has more than two decimals (cents): '0.001'"},
        Usage{{"--baud", "0", "version"}, "--baud must be 1 to 4000000: '0'"},
        Usage{{"--baud", "fast", "version"}, "--baud must be a whole number: 'fast'"},
        Usage{{"set-clock", "1999-12-31 23:59:59"},
              "the year must be 2000 to 2099: '1999-12-31 23:59:59'"},
        Usage{{"set-clock", "2100-01-01 00:00:00"},
              "the year must be 2000 to 2099: '2100-01-01 00:00:00'"},
        Usage{{"scan", "1-300"}, "TO must be 0 to 255: '300'"},
        Usage{{"--scan-wait", "-1", "scan"}, "--scan-wait must be 1 to 60000: '-1'"},
        Usage{{"--scan-wait", "60001", "scan"}, "--scan-wait must be 1 to 60000: '60001'"},
        // Port numbers and addresses must not cross over.
        Usage{{"--port", "0", "version"}, "--port must be 1 to 255: '0'"},
        Usage{{"--port", "-1", "version"}, "--port must be 1 to 255: '-1'"},
        Usage{{"--port", "256", "version"}, "--port must be 1 to 255: '256'"},
        Usage{{"--port", "2147483647", "version"}, "--port must be 1 to 255: '2147483647'"},
        Usage{{"--ip", "0.1.2.3", "version"},
              "--ip must be an IPv4 address A.B.C.D, A from 1 to 255: '0.1.2.3'"}));

// Out-of-range values against a live line: status 2 and no terminal is ever selected.
using ArgsAndInput = std::pair<std::vector<std::string>, std::string>;
// Needs the fixture's live line so the test can show that nothing reached a terminal.
class OutOfRange : public CliTest, public ::testing::WithParamInterface<ArgsAndInput> {};

TEST_P(OutOfRange, SendNothing) {
    const VktmRun run = Run(GetParam().first, GetParam().second);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
    EXPECT_EQ(run.status, 2);
    // The default terminal 1 never saw a selection; in the batch case "state 1" comes before the
    // bad line and still must not be sent.
    EXPECT_FALSE(State().selected);
}

INSTANTIATE_TEST_SUITE_P(Cli, OutOfRange,
                         ::testing::Values(ArgsAndInput{{"state", "257"}, ""},
                                           ArgsAndInput{{"--addr", "257", "version"}, ""},
                                           ArgsAndInput{{"batch"}, "state 1\nstate 513\n"}));

// A regular file beyond the bound is refused from its size, before it is read.
TEST_F(CliTest, OversizedBatchFileIsAUsageError) {
    // An empty file stretched by truncate to 5 << 20 = 5242880 bytes, over the 4 MB bound, without
    // writing its contents.
    const std::string path = WriteFile("big.txt", {});
    ASSERT_EQ(truncate(path.c_str(), 5 << 20), 0);
    const VktmRun run = Run({"batch", path});
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("larger than 4 MB"), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 2);
}

// The first word of each row of the help's section `title` (the lines after it up to the
// next empty one): a row starts two blanks in, its continuation lines further in. An option's
// word ends before its argument ("--rs485[=WAY...]" is --rs485).
std::vector<std::string> HelpRows(const std::string& help, const std::string& title) {
    std::vector<std::string> words;
    std::istringstream in(help);
    std::string line;
    // Skips to the section's title; if the title is absent the stream ends here and the next loop
    // adds nothing, giving an empty list.
    while (std::getline(in, line) && line != title) {
    }
    while (std::getline(in, line) && !line.empty()) {
        // Skips lines shorter than three characters, lines not indented by exactly two blanks, and
        // continuation lines indented further.
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ')
            continue;
        // For "  --rs485[=WAY...]" the first of blank, '[' or '=' after position 2 is '[' at 9,
        // giving substr(2, 7) = "--rs485"; with none of them, npos - 2 keeps the rest of the line.
        words.push_back(line.substr(2, line.find_first_of(" [=", 2) - 2));
    }
    // Sorted so the help's own order does not matter; duplicates are kept, so a row listed twice
    // makes the comparison fail.
    std::sort(words.begin(), words.end());
    return words;
}

// Whole words, each once: "trade" is not found inside "trades", nor "--port" inside
// "--tcp-port".
TEST(Help, ListsEveryActionAndOptionOnce) {
    // --help needs no link, so vktm runs without the fixture's options.
    const VktmRun run = RunVktm({"--help"});
    EXPECT_EQ(run.status, 0);
    std::vector<std::string> actions = {
        "batch",        "card-key",  "category",     "clear-fonts",   "clear-trades",
        "clock",        "day-sum",   "db-init",      "errors-import", "errors-list",
        "flash",        "fonts",     "gid",          "line-check",    "log-import",
        "ports",        "recollect", "recollect-db", "recollect-end", "scan",
        "set-category", "set-clock", "set-task",     "state",         "survey",
        "sync-clock",   "task",      "trade",        "trade-end",     "trades",
        "upgrade",      "version",   "voice",        "outbox"};
    std::vector<std::string> options = {
        "--addr",    "--baud",    "--db-name",        "--db-password-file", "--db-server",
        "--db-user", "--echo",    "--equipment-port", "--format",           "--help",
        "--ip",      "--lines",   "--link",           "--manager",          "--max-drift",
        "--port",    "--rs485",   "--rts-toggle",     "--scan-wait",        "--tcp-port",
        "--trace",   "--version", "--outbox",         "--refused",          "--metrics-file"};
    // Sorted the same way as HelpRows so the two lists compare as sorted vectors.
    std::sort(actions.begin(), actions.end());
    std::sort(options.begin(), options.end());
    EXPECT_EQ(HelpRows(run.out, "Actions:"), actions) << run.out;
    EXPECT_EQ(HelpRows(run.out, "Options:"), options) << run.out;
}

// Options go before, between and after the action's words (GNU order); "--" ends them, and
// what follows it is the action's even when it starts with '-'.
struct OptionOrder {
    // Also the instance's name in gtest output, through the name generator at the end of the
    // suite.
    const char* name;
    std::vector<std::string> args;  // after the simulator's link options
    int status;
    std::string first;     // the first line of stdout (status 0) or stderr
    std::string notShown;  // in neither; empty: nothing to check
};

// Shows only the case name, which is unique within the suite.
void PrintTo(const OptionOrder& o, std::ostream* os) {
    *os << o.name;
}

class OptionsInAnyOrder : public CliTest, public ::testing::WithParamInterface<OptionOrder> {};

// Run puts the simulator's link options first, so the options under test come after them in the
// order each case gives.
TEST_P(OptionsInAnyOrder, TakeOptionsAroundTheActionUntilTwoDashes) {
    const OptionOrder& o = GetParam();
    const VktmRun run = Run(o.args);
    EXPECT_EQ(run.status, o.status) << run.out << run.err;
    // A successful run is judged by its first stdout line, a failed one by its first stderr line.
    const std::string& text = o.status == 0 ? run.out : run.err;
    EXPECT_EQ(text.substr(0, text.find('\n')), o.first) << text;
    // The unwanted text is looked for in both streams, so it cannot hide in the other one.
    if (!o.notShown.empty()) {
        EXPECT_EQ(run.out.find(o.notShown), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(o.notShown), std::string::npos) << run.err;
    }
}

// The generator turns each case's name into the test name, so the names must stay unique valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cli, OptionsInAnyOrder,
    ::testing::Values(
        OptionOrder{"format_after_action",
                    {"state", "1", "--format", "json"},
                    0,
                    R"({"action":"state","kind":"state","ok":true,"addr":1,"error_code":"0x00",)"
                    R"("request_code":"0x00","lines":["错误码：0x00\t请求码：0x00"]})",
                    "usage"},
        OptionOrder{"addr_between_action_and_argument",
                    {"set-task", "--addr", "1", "77"},
                    0,
                    kStateLine,
                    "usage"},
        OptionOrder{"output_of_trades_after_an_option",
                    {"trades", "--addr", "1", "--output"},
                    2,
                    "vktm: usage: trades [--db | --output FILE]",
                    ""},
        OptionOrder{"unknown_option_after_action",
                    {"state", "1", "--bogus"},
                    2,
                    "vktm: unknown option --bogus",
                    ""},
        OptionOrder{"two_dashes_end_options",
                    {"--", "state", "--format"},
                    2,
                    "vktm: ADDR must be a whole number: '--format'",
                    "unknown option"},
        OptionOrder{"dash_argument_after_two_dashes",
                    {"state", "--", "--addr"},
                    2,
                    "vktm: ADDR must be a whole number: '--addr'",
                    "--addr needs a value"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one action that needs no link: its options after it.
TEST(OptionsInAnyOrderWithoutLink, PortsTakesItsFormatAfterIt) {
    // Run without the fixture: "ports" is the one action that needs no link options.
    const VktmRun run = RunVktm({"ports", "--format", "json"});
    EXPECT_EQ(run.status, 0) << run.err;
    // rfind at position 0 is a starts-with test on the JSON object.
    EXPECT_EQ(run.out.rfind(R"({"action":"ports","kind":)", 0), 0u) << run.out;
    EXPECT_EQ(run.err.find("usage"), std::string::npos) << run.err;
}

// Serial mode: port 3 is the simulator's pseudo-terminal, opened again for every action.
TEST_F(CliTest, SerialSessionThroughAPseudoTerminal) {
    // A pseudo-terminal of its own rather than UsePty, so the test can choose port 3 and its
    // environment variable instead of Run's port 9.
    PtyEndpoint pty(line_);
    // Sets the value the batch's "task" line is expected to print as 42.
    line_->With(1, [](Terminal& t) { t.State().taskNumber = 42; });
    // Offset 40 of a canonical 44-byte WAV header holds the data length, here the 300 bytes after
    // the header, so the file is 344 bytes.
    const std::string wav = WriteFile("0003.wav", [] {
        Bytes b = Counting(44 + 300, 1);
        PutLE32(b, 40, 300);
        return b;
    }());
    // VKTM_COM3 points port 3 at the slave side of the pseudo-terminal; all four actions run in
    // one batch over that port.
    const VktmRun run = RunVktm({"--port", "3", "batch"}, {{"VKTM_COM3", pty.SlavePath()}},
                                "state 1\nversion\ntask\nvoice " + wav + "\n");
    EXPECT_EQ(run.out,
              Lines({kStateLine, "设备版本号为：0x0300", "任务号：42", wav, "文件数量共1个",
                     "原语音已清除！", "0003 正在更新...", "0003 更新完成", "语音文件更新成功！"}))
        << run.err;
    EXPECT_EQ(run.status, 0);
    // The terminal stores the whole 344-byte file, header included.
    EXPECT_EQ(State().voices.files.at(0).data.size(), 344u);
}

}  // namespace
}  // namespace clitest
