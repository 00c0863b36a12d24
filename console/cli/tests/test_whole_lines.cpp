// Whole lines at once: a scan finds exactly the terminals there, collecting every record
// loses and repeats nothing whatever the line does, machine-readable output parses, and a run
// over many lines reports each terminal.
#include <csv.h>
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli_fixture.h"
#include "sim/pty_endpoint.h"

namespace clitest {
namespace {

using Json = nlohmann::json;

std::vector<Json> JsonRows(const std::string& out) {
    std::vector<Json> rows;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        rows.push_back(Json::parse(line));  // throws, failing the test, on a bad row
    return rows;
}

std::vector<Json> RowsOfKind(const std::vector<Json>& rows, const std::string& kind) {
    std::vector<Json> of;
    for (const auto& r : rows)
        if (r.at("kind") == kind)
            of.push_back(r);
    return of;
}

// The records of a CSV text, read back by a CSV reader of its own.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
    struct Reader {
        std::vector<std::vector<std::string>> rows{{}};
    } reader;
    csv_parser parser;
    EXPECT_EQ(csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI), 0);
    const auto field = [](void* s, size_t n, void* data) {
        static_cast<Reader*>(data)->rows.back().emplace_back(static_cast<char*>(s), n);
    };
    const auto record = [](int, void* data) { static_cast<Reader*>(data)->rows.emplace_back(); };
    EXPECT_EQ(csv_parse(&parser, text.data(), text.size(), field, record, &reader), text.size());
    EXPECT_EQ(csv_fini(&parser, field, record, &reader), 0);
    csv_free(&parser);
    reader.rows.pop_back();
    return reader.rows;
}

void AddTrades(Line& line, uint8_t address, int count) {
    for (int i = 1; i <= count; ++i) {
        auto f = SomeTrade();
        f.serial = static_cast<uint16_t>(i);
        f.cardSerial = static_cast<uint32_t>(100 + i);
        line.With(address, [&](Terminal& t) { t.AddTrade(f); });
    }
}

std::vector<int64_t> Serials(const std::vector<Json>& trades) {
    std::vector<int64_t> serials;
    for (const auto& t : trades)
        serials.push_back(t.at("serial").get<int64_t>());
    return serials;
}

bool AllCollected(const TerminalState& s) {
    return std::all_of(s.records.begin(), s.records.end(), [](auto& r) { return r.collected; });
}

using WholeLines = CliTest;

TEST_F(WholeLines, ScanFindsExactlyTheTerminalsThereIncludingASlowOne) {
    Start(LineConfig{{3, 9, 40}});
    // Too late for the first pass (at least the converter's 50 ms), in time for the closing
    // one.
    AddFault(kStatePoll, FaultKind::Late, -1, 90, 40);
    const VktmRun run = Run({"--format", "json", "--scan-wait", "200", "scan", "1-45"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = JsonRows(run.out);
    std::vector<int64_t> found;
    for (const auto& t : RowsOfKind(rows, "terminal")) {
        found.push_back(t.at("addr").get<int64_t>());
        EXPECT_EQ(t.at("version"), "0x0300");
    }
    EXPECT_EQ(std::set<int64_t>(found.begin(), found.end()), (std::set<int64_t>{3, 9, 40}));
    EXPECT_EQ(found.size(), 3u);
    EXPECT_NE(run.err.find("45 个地址中 3 个应答"), std::string::npos) << run.err;
}

TEST_F(WholeLines, TradesLosesAndRepeatsNothingThroughLostRepliesAndRequests) {
    AddTrades(*line_, 1, 6);
    // The reply handing out record 2 is lost, the one handing out record 4 is damaged, and the
    // request acknowledging record 5 never arrives, so the terminal hands record 5 out again.
    line_->AddFault(1, FaultRule{0x69, Fault{FaultKind::Silence, {}}, 1, 1});
    line_->AddFault(1, FaultRule{0x69, Fault{FaultKind::BadChecksum, {}}, 1, 2});
    line_->AddFault(1, FaultRule{0x69, Fault{FaultKind::LostRequest, {}}, 1, 7});
    const VktmRun run = Run({"--format", "json", "--addr", "1", "trades"});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto rows = JsonRows(run.out);
    EXPECT_EQ(Serials(RowsOfKind(rows, "trade")), (std::vector<int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(AllCollected(State()));
    EXPECT_EQ(rows.back().at("kind"), "outcome");
    EXPECT_EQ(rows.back().at("ok"), true);
}

// The entries as one field, and the printed lines one by one.
TEST_F(WholeLines, AGoodsRecordRowHasItsEntriesAndItsLines) {
    const GoodsEntry goods[] = {{3, 150}, {21, 5}};
    line_->With(1, [&](Terminal& t) { t.AddTrade(SomeTrade(), goods); });
    const VktmRun run = Run({"--format", "json", "--addr", "1", "trades"});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto trades = RowsOfKind(JsonRows(run.out), "trade");
    ASSERT_EQ(trades.size(), 2u) << run.out;
    EXPECT_EQ(trades[1].at("type"), "0x87");
    EXPECT_EQ(trades[1].at("serial"), 7);
    EXPECT_EQ(trades[1].at("goods"), "3:1.50 21:0.05");
    EXPECT_EQ(trades[1].at("lines"),
              Json::array({"商品辅助记录", "商品编号：\t3\t\t数量：\t1.50\t\t流水号：7",
                           "商品辅助记录", "商品编号：\t21\t\t数量：\t0.05\t\t流水号：7"}));
}

TEST_F(WholeLines, TradesThatCannotBeWrittenStayOnTheTerminal) {
    AddTrades(*line_, 1, 3);
    const VktmRun run = Run({"--addr", "1", "trades", "--output", "/dev/full"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write the record to /dev/full"), std::string::npos) << run.err;
    const TerminalState s = State();
    EXPECT_TRUE(
        std::none_of(s.records.begin(), s.records.end(), [](auto& r) { return r.collected; }));
}

TEST_F(WholeLines, TradesAppendToAFileAndItsCsvReadsBack) {
    const std::string file = (scratch_.Path() / "trades.csv").string();
    AddTrades(*line_, 1, 2);
    ASSERT_EQ(Run({"--format", "csv", "--addr", "1", "trades", "--output", file}).status, 0);
    AddTrades(*line_, 1, 1);
    ASSERT_EQ(Run({"--format", "csv", "--addr", "1", "trades", "--output=" + file}).status, 0);
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto rows = ReadCsv(text);
    // One header and the records; each run's closing row goes to standard output.
    ASSERT_EQ(rows.size(), 4u) << text;
    const auto& header = rows[0];
    const auto column = [&](const std::string& name) {
        return std::find(header.begin(), header.end(), name) - header.begin();
    };
    EXPECT_EQ(rows[1][column("kind")], "trade");
    EXPECT_EQ(rows[1][column("amount")], "15.23");
    EXPECT_EQ(rows[1][column("time")], "2024-01-15T10:20:30");
    EXPECT_EQ(rows[3][column("serial")], "1");  // the record added for the second run
    // The lines cell keeps its tabs and line breaks.
    EXPECT_EQ(rows[1][column("lines")].rfind("卡号：\t\t100044\n终端号：\t1\n", 0), 0u);
}

TEST_F(WholeLines, ManyLinesReportEveryTerminalAndFailWhenOneFails) {
    // A second line with a terminal of its own, and a line where nothing listens.
    auto other = std::make_shared<Line>(LineConfig{{4}});
    auto otherConverter = ConverterEndpoint::OnFreeLoopback(other);
    std::string deadIp;
    int deadPort = 0;
    {
        auto gone = ConverterEndpoint::OnFreeLoopback(std::make_shared<Line>());
        deadIp = gone->Ip();
        deadPort = gone->TcpPort();
    }
    const std::string lines =
        "# name link addresses\n"
        "east tcp://" +
        converter_->Ip() + ":" + std::to_string(converter_->TcpPort()) +
        " 1,7   # 7 is not there\n"
        "west tcp://" +
        otherConverter->Ip() + ":" + std::to_string(otherConverter->TcpPort()) +
        " 4\n"
        "dead tcp://" +
        deadIp + ":" + std::to_string(deadPort) + " 3\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    const VktmRun run = RunVktm({"--format", "json", "--lines", path, "clock"});
    EXPECT_EQ(run.status, 1) << run.err;
    std::map<std::string, bool> clockRead;  // "line addr" -> ok of its clock row
    std::set<std::string> polled;
    for (const auto& r : JsonRows(run.out)) {
        const std::string where =
            r.at("line").get<std::string>() + " " + std::to_string(r.at("addr").get<int64_t>());
        if (r.at("action") == "state")
            polled.insert(where);
        else
            clockRead[where] = r.at("ok").get<bool>() && !r.at("clock").get<std::string>().empty();
    }
    EXPECT_EQ(polled, (std::set<std::string>{"east 1", "east 7", "west 4", "dead 3"}));
    // Only terminals that answered the poll are given the action.
    EXPECT_EQ(clockRead, (std::map<std::string, bool>{{"east 1", true}, {"west 4", true}}));
    EXPECT_NE(run.err.find("line east: 2 terminals, 1 done, 1 failed (addresses 7)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("line west: 1 terminals, 1 done, 0 failed"), std::string::npos);
    EXPECT_NE(run.err.find("line dead: 1 terminals, 0 done, 1 failed (addresses 3)"),
              std::string::npos);
    EXPECT_NE(run.err.find("dead 3: "), std::string::npos);  // its lines carry where they are
}

TEST_F(WholeLines, InterruptStopsEveryLineBetweenTwoExchanges) {
    Start(LineConfig{{1, 2, 3}});
    // A slow line that is still busy when the interrupt comes.
    std::vector<uint8_t> many;
    for (uint8_t a = 1; a <= 20; ++a)
        many.push_back(a);
    auto slow = std::make_shared<Line>(LineConfig{many, 1200});
    auto slowConverter = ConverterEndpoint::OnFreeLoopback(slow);
    // The interrupt comes with terminal 2's version request; its late answer gives vktm
    // ample time to take the interrupt before the line would move on to terminal 3.
    AddFault(0x62, FaultKind::Late, 1, 1000, 2);
    line_->SetTraceSink([&](const TraceEvent& e) {
        if (e.kind == TraceEvent::Kind::FrameIn && e.note == "to terminal 2" && RunningVktm() > 0)
            kill(RunningVktm(), SIGINT);
    });
    const std::string lines = "fast tcp://" + converter_->Ip() + ":" +
                              std::to_string(converter_->TcpPort()) + " 1-3\nslow tcp://" +
                              slowConverter->Ip() + ":" + std::to_string(slowConverter->TcpPort()) +
                              " 1-20\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    const VktmRun run = RunVktm({"--lines", path, "version"});
    EXPECT_EQ(run.status, 130);
    // Terminal 2 still gets its version read; terminal 3 is not polled.
    EXPECT_NE(run.out.find("line fast: 3 terminals, 2 done, 0 failed, 0 interrupted, 1 not "
                           "reached (addresses 3)\n"),
              std::string::npos)
        << run.out;
    // The slow line stops where it was: every terminal is counted once, some not reached.
    std::smatch counts;
    ASSERT_TRUE(std::regex_search(run.out, counts,
                                  std::regex("line slow: 20 terminals, (\\d+) done, 0 failed, "
                                             "(\\d+) interrupted[^,]*, (\\d+) not reached")))
        << run.out;
    EXPECT_EQ(std::stoi(counts[1].str()) + std::stoi(counts[2].str()) + std::stoi(counts[3].str()),
              20)
        << run.out;
    EXPECT_GT(std::stoi(counts[3].str()), 0) << run.out;
    EXPECT_EQ(run.out.find("fast 3: "), std::string::npos);
}

// --trace shows the addresses a scan finds silent as silences, not as faults: on the one line
// of a run and on every line of a run over many, each line's scan its own.
TEST_F(WholeLines, TraceShowsAScansSilentAddressesAsSilences) {
    auto other = std::make_shared<Line>(LineConfig{{4}});
    auto otherConverter = ConverterEndpoint::OnFreeLoopback(other);
    const std::string lines = "east tcp://" + converter_->Ip() + ":" +
                              std::to_string(converter_->TcpPort()) + " 1-2\nwest tcp://" +
                              otherConverter->Ip() + ":" +
                              std::to_string(otherConverter->TcpPort()) + " 4-5\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    const std::pair<const char*, VktmRun> runs[] = {
        {"one line", Run({"--trace", "--scan-wait", "200", "scan", "1-2"})},
        {"many lines", RunVktm({"--trace", "--scan-wait", "200", "--lines", path, "scan"})}};
    for (const auto& [name, run] : runs) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("静默：无应答"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("故障："), std::string::npos) << run.err;
    }
}

// One line through the converter, one through ser2net speaking RFC 2217, named by host name.
TEST_F(WholeLines, Rfc2217LineRunsBesideAConverterLine) {
    ser2nettest::Ser2netLine server(std::make_shared<Line>(LineConfig{{2}}));
    const std::string lines =
        "bus1 tcp://" + converter_->Ip() + ":" + std::to_string(converter_->TcpPort()) +
        " 1\nbus2 rfc2217://localhost:" + std::to_string(server.Port()) + "@19200 2\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    const VktmRun run = RunVktm({"--lines", path, "version"});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* expected : {"bus1 1: 设备版本号为：0x0300", "bus2 2: 设备版本号为：0x0300",
                                 "line bus2: 1 terminals, 1 done, 0 failed"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

// One line through the converter, one through a serial device named by its path.
TEST_F(WholeLines, TextOutputPrefixesEachLineWithItsTerminal) {
    auto serialLine = std::make_shared<Line>(LineConfig{{2}});
    PtyEndpoint pty(serialLine);
    const std::string lines = "bus1 tcp://" + converter_->Ip() + ":" +
                              std::to_string(converter_->TcpPort()) + " 1\n" + "bus2 " +
                              pty.SlavePath() + "@19200 2\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    const VktmRun run = RunVktm({"--lines", path, "version"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::multiset<std::string> printed;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);)
        printed.insert(line);
    for (const std::string& expected :
         std::vector<std::string>{"bus1 1: " + kStateLine, "bus1 1: 设备版本号为：0x0300",
                                  "bus2 2: " + kStateLine, "bus2 2: 设备版本号为：0x0300",
                                  std::string("line bus2: 1 terminals, 1 done, 0 failed")})
        EXPECT_EQ(printed.count(expected), 1u) << expected << "\n" << run.out;
}

// A line whose adapter echoes says so after its rate; the other line keeps the run's echo.
TEST_F(WholeLines, AnEchoingLineIsDeclaredInTheLinesFile) {
    LineConfig echoing;
    echoing.addresses = {2};
    echoing.echo = true;
    auto serialLine = std::make_shared<Line>(echoing);
    PtyEndpoint pty(serialLine);
    const std::string lines = "bus1 tcp://" + converter_->Ip() + ":" +
                              std::to_string(converter_->TcpPort()) + " 1\n" + "bus2 " +
                              pty.SlavePath() + "@19200,echo=on 2\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    const VktmRun run = RunVktm({"--echo", "off", "--lines", path, "version"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const char* expected : {"bus1 1: 设备版本号为：0x0300", "bus2 2: 设备版本号为：0x0300"})
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
}

// A row's line option replaces that one of the command line's and leaves the others: a row
// that gives only the RTS driving keeps the run's echo.
struct RowOverCommandLine {
    const char* name;
    bool echoing;                  // the simulated adapter hands back what it is sent
    std::vector<std::string> run;  // the command line's line options
    std::string row;               // after the link
    int status;
    std::string shown;     // a line of stdout
    std::string notShown;  // never on stdout
};

void PrintTo(const RowOverCommandLine& c, std::ostream* os) {
    *os << c.name;
}

class RowLineOptions : public CliTest, public ::testing::WithParamInterface<RowOverCommandLine> {};

TEST_P(RowLineOptions, OverrideOnlyTheSettingTheRowGives) {
    const RowOverCommandLine& c = GetParam();
    LineConfig config;
    config.echo = c.echoing;
    Start(config);
    const std::string lines = "a tcp://" + converter_->Ip() + ":" +
                              std::to_string(converter_->TcpPort()) + c.row + " 1\n";
    const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
    std::vector<std::string> args = c.run;
    args.insert(args.end(), {"--lines", path, "state"});
    const VktmRun run = RunVktm(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(c.shown + "\n"), std::string::npos) << c.shown << "\n" << run.out;
    EXPECT_EQ(run.out.find(c.notShown), std::string::npos) << c.notShown << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    WholeLines, RowLineOptions,
    ::testing::Values(
        // The run's echo on is kept: no echo comes on this line, the poll fails.
        RowOverCommandLine{"echo_on_kept_beside_rs485",
                           false,
                           {"--echo", "on"},
                           ",rs485",
                           1,
                           "a 1: 取得设备状态失败！设备地址为 1 。",
                           "a 1: " + kStateLine},
        // The run's echo off is kept: the echo is taken for the reply, the poll fails.
        RowOverCommandLine{"echo_off_kept_beside_rs485",
                           true,
                           {"--echo", "off"},
                           ",rs485",
                           1,
                           "a 1: 取得设备状态失败！设备地址为 1 。",
                           "a 1: " + kStateLine},
        RowOverCommandLine{"row_echo_wins",
                           false,
                           {"--echo", "on", "--rs485"},
                           ",echo=auto",
                           0,
                           "a 1: " + kStateLine,
                           "失败"},
        RowOverCommandLine{"row_without_options_keeps_all",
                           true,
                           {"--echo", "on"},
                           "",
                           0,
                           "a 1: " + kStateLine,
                           "失败"}),
    [](const auto& info) { return std::string(info.param.name); });

// A serial line is named as the user named it: a device path alone, never the number the run
// bound it to; a port number with the device it opens.
struct DeviceNaming {
    const char* name;
    bool byPath;  // a lines-file row naming the pseudo-terminal; else --port 9
    std::vector<std::string> action;
    int status;
    std::string shown;  // a line of stdout; {pty} is the pseudo-terminal's path
    std::string notShown;
};

void PrintTo(const DeviceNaming& c, std::ostream* os) {
    *os << c.name;
}

class SerialLineNaming : public CliTest, public ::testing::WithParamInterface<DeviceNaming> {};

TEST_P(SerialLineNaming, NamesTheDeviceAsTheUserGaveIt) {
    const DeviceNaming& c = GetParam();
    UsePty();
    const auto filled = [&](std::string text) {
        const size_t at = text.find("{pty}");
        return at == std::string::npos ? text : text.replace(at, 5, pty_->SlavePath());
    };
    VktmRun run;
    if (c.byPath) {
        const std::string lines = "a " + pty_->SlavePath() + " 1,5\n";
        const std::string path = scratch_.Write("lines.txt", Bytes(lines.begin(), lines.end()));
        std::vector<std::string> args = {"--lines", path};
        args.insert(args.end(), c.action.begin(), c.action.end());
        run = RunVktm(args);
    } else {
        run = Run(c.action);
    }
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_NE(run.out.find(filled(c.shown) + "\n"), std::string::npos) << c.shown << "\n"
                                                                       << run.out;
    EXPECT_EQ(run.out.find(c.notShown), std::string::npos) << c.notShown << "\n" << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    WholeLines, SerialLineNaming,
    ::testing::Values(
        DeviceNaming{
            "path_after_a_silent_poll", true, {"state"}, 1, "a 5: 串口 {pty}（pty）", "即"},
        DeviceNaming{
            "path_in_the_line_check", true, {"line-check"}, 1, "a 1: 串口 {pty}（pty）。", "即"},
        DeviceNaming{"number_after_a_silent_poll",
                     false,
                     {"state", "5"},
                     1,
                     "串口 9 即 {pty}（pty）",
                     "串口 255"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadLines {
    const char* name;
    std::string text;
    std::string message;  // what standard error must say
};

void PrintTo(const BadLines& c, std::ostream* os) {
    *os << c.name;
}

class LinesFileRefused : public CliTest, public ::testing::WithParamInterface<BadLines> {};

TEST_P(LinesFileRefused, NamingTheRow) {
    const auto& c = GetParam();
    const std::string path = scratch_.Write("lines.txt", Bytes(c.text.begin(), c.text.end()));
    const VktmRun run = RunVktm({"--lines", path, "clock"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, LinesFileRefused,
    ::testing::Values(
        BadLines{"address", "a tcp://127.0.0.2 1\nb tcp://127.0.0.3 1-256\n",
                 "row 2: an address must be 0 to 255: '256'"},
        BadLines{"range", "a serial:1 9-3\n", "row 1: an address range must not end before"},
        BadLines{"link", "\n# x\na com1 1\n", "row 3: the link must be tcp://"},
        BadLines{"baud", "a /dev/ttyUSB0@fast 1\n", "row 1: the baud rate must be"},
        BadLines{"ip", "a tcp://127.0.0 1\n", "row 1: the converter address must be A.B.C.D"},
        BadLines{"words", "a serial:1\n", "row 1: expected NAME LINK ADDRESSES"},
        BadLines{"line_option", "a /dev/ttyUSB0@19200,echo=maybe 1\n",
                 "row 1: not a line option: echo=maybe"},
        BadLines{"two_rts_ways", "a serial:1,rs485,rts-toggle 1\n",
                 "row 1: rs485 and rts-toggle exclude each other"},
        BadLines{"same bus", "a serial:2 1\nb serial:2 5\n",
                 "row 2: the link 'serial:2' is listed twice"},
        BadLines{"rfc2217 port", "a rfc2217://box:0 1\n",
                 "row 1: the link must be rfc2217://HOST[:PORT] (PORT from 1 to 65535)"},
        BadLines{"same server", "a rfc2217://box:2000 1\nb rfc2217://box:2000@9600 5\n",
                 "row 2: the link 'rfc2217://box:2000@9600' is listed twice"},
        BadLines{"empty", "# nothing\n", "the lines file lists no line"}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

}  // namespace
}  // namespace clitest
