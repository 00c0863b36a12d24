// The site survey: every listed terminal once, each shown as it is (silent, reporting an
// error, its clock off), the exit status for each cause, and the Prometheus text.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "cli_fixture.h"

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

void SetError(Line& line, uint8_t address, uint8_t error, uint8_t request) {
    line.With(address, [&](Terminal& t) {
        t.State().errorCode = error;
        t.State().requestCode = request;
    });
}

void SetClockOffset(Line& line, uint8_t address, int seconds) {
    line.With(address, [&](Terminal& t) { t.State().clockOffset = std::chrono::seconds(seconds); });
}

class Survey : public CliTest {
  protected:
    // "NAME tcp://IP:PORT ADDRESSES" of a converter.
    static std::string Row(const std::string& name, const ConverterEndpoint& c,
                           const std::string& addresses) {
        return name + " tcp://" + c.Ip() + ":" + std::to_string(c.TcpPort()) + " " + addresses +
               "\n";
    }
    std::string LinesFile(const std::string& text) {
        return scratch_.Write("lines.txt", Bytes(text.begin(), text.end()));
    }
};

struct Expected {
    std::string where;  // "LINE ADDR"
    bool ok;
    std::string state;
    Json errorCode;  // null for a terminal that did not answer
    Json version;
    int drift;  // seconds, give or take the second the exchanges take; ignored when silent
};

TEST_F(Survey, FindsExactlyTheTerminalsThereEachShownRight) {
    Start(LineConfig{{1, 2, 3}});
    auto west = std::make_shared<Line>(LineConfig{{4, 5}});
    auto westConverter = ConverterEndpoint::OnFreeLoopback(west);
    SetError(*line_, 2, 0x04, 0x66);
    SetClockOffset(*west, 5, 300);
    west->With(4, [](Terminal& t) {
        t.State().hardwareVersion = 0x0412;
        t.State().gid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    });
    const std::string path =
        LinesFile(Row("east", *converter_, "1-3,6") + Row("west", *westConverter, "4,5"));
    const VktmRun run = RunVktm({"--format", "json", "--lines", path, "survey"});
    EXPECT_EQ(run.status, 1) << run.err;

    const std::vector<Expected> expected{
        {"east 1", true, "ok", "0x00", "0x0300", 0},
        {"east 2", false, "error", "0x04", "0x0300", 0},
        {"east 3", true, "ok", "0x00", "0x0300", 0},
        {"east 6", false, "silent", nullptr, nullptr, 0},
        {"west 4", true, "ok", "0x00", "0x0412", 0},
        {"west 5", false, "drift", "0x00", "0x0300", 300},
    };
    std::map<std::string, Json> rows;
    for (const auto& r : JsonRows(run.out)) {
        const std::string where =
            r.at("line").get<std::string>() + " " + std::to_string(r.at("addr").get<int64_t>());
        EXPECT_TRUE(rows.emplace(where, r).second) << "twice: " << where;
    }
    ASSERT_EQ(rows.size(), expected.size()) << run.out;
    for (const auto& e : expected) {
        SCOPED_TRACE(e.where);
        ASSERT_TRUE(rows.count(e.where)) << run.out;
        const Json& r = rows.at(e.where);
        EXPECT_EQ(r.at("action"), "survey");
        EXPECT_EQ(r.at("ok"), e.ok);
        EXPECT_EQ(r.at("state"), e.state);
        EXPECT_EQ(r.at("error_code"), e.errorCode);
        EXPECT_EQ(r.at("version"), e.version);
        if (e.state == "silent") {
            for (const char* unknown : {"gid", "clock", "drift_s", "request_code"})
                EXPECT_TRUE(r.at(unknown).is_null()) << unknown;
            continue;
        }
        EXPECT_EQ(r.at("gid").get<std::string>().size(), 23u) << r.at("gid");
        EXPECT_EQ(r.at("clock").get<std::string>().size(), 19u) << r.at("clock");
        EXPECT_NEAR(r.at("drift_s").get<int64_t>(), e.drift, 2);
    }
    EXPECT_EQ(rows.at("east 2").at("request_code"), "0x66");
    // As the gid action shows it.
    const VktmRun gid = RunVktm({"--ip", westConverter->Ip(), "--tcp-port",
                                 std::to_string(westConverter->TcpPort()), "--format", "json",
                                 "--addr", "4", "gid"});
    ASSERT_EQ(gid.status, 0) << gid.err;
    EXPECT_EQ(rows.at("west 4").at("gid"), JsonRows(gid.out).back().at("gid"));
    EXPECT_NE(rows.at("west 4").at("gid"), rows.at("west 5").at("gid"));
    EXPECT_NE(run.err.find("survey: 6 terminals on 2 lines, 5 answered, 3 need attention"),
              std::string::npos)
        << run.err;
}

struct StatusCase {
    const char* name;
    std::function<void(Line&)> arrange;
    std::vector<std::string> args;  // before "survey 1,2"
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class SurveyStatus : public Survey, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(SurveyStatus, TellsWhetherATerminalNeedsAttention) {
    const StatusCase& c = GetParam();
    Start(LineConfig{{1, 2}});
    c.arrange(*line_);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"survey", "1,2"});
    const VktmRun run = Run(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    // Both terminals are shown whatever the status.
    EXPECT_NE(run.out.find("1: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2: "), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SurveyStatus,
    ::testing::Values(
        StatusCase{"all_well", [](Line&) {}, {}, 0},
        StatusCase{"silent",
                   [](Line& l) {
                       l.AddFault(2, FaultRule{kStatePoll, Fault{FaultKind::Silence, {}}, -1});
                   },
                   {},
                   1},
        StatusCase{"error_code", [](Line& l) { SetError(l, 2, 0x01, 0x7F); }, {}, 1},
        StatusCase{"clock_behind", [](Line& l) { SetClockOffset(l, 1, -300); }, {}, 1},
        StatusCase{"clock_within_max_drift",
                   [](Line& l) { SetClockOffset(l, 1, -300); },
                   {"--max-drift", "400"},
                   0},
        StatusCase{"clock_just_beyond_max_drift",
                   [](Line& l) { SetClockOffset(l, 1, 30); },
                   {"--max-drift", "10"},
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// A clock reply that is no date: the terminal needs attention (status 1, state, the clock_ok
// field and gauge), and its clock drift is unknown.
struct ClockCase {
    const char* name;
    std::function<void(Line&)> arrange;  // on terminal 2
    bool read;
};

void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.name;
}

void SetClockReply(Line& line, uint8_t function, std::vector<uint8_t> data) {
    line.With(2, [&](Terminal& t) { t.State().clockReply = Frame{function, data}; });
}

void AddClockFault(Line& line, FaultKind kind, int arg) {
    line.AddFault(2, FaultRule{0x66, Fault{kind, arg}, -1});
}

class SurveyClock : public Survey, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(SurveyClock, AClockThatCannotBeReadNeedsAttention) {
    const ClockCase& c = GetParam();
    Start(LineConfig{{1, 2}});
    c.arrange(*line_);
    const VktmRun json = Run({"--format", "json", "survey", "1,2"});
    EXPECT_EQ(json.status, c.read ? 0 : 1) << json.err;
    std::map<int64_t, Json> rows;
    for (const auto& r : JsonRows(json.out))
        rows[r.at("addr").get<int64_t>()] = r;
    ASSERT_EQ(rows.size(), 2u) << json.out;
    EXPECT_EQ(rows.at(1).at("clock_ok"), true);
    const Json& r = rows.at(2);
    EXPECT_EQ(r.at("ok"), c.read);
    EXPECT_EQ(r.at("state"), c.read ? "ok" : "clock_unreadable");
    EXPECT_EQ(r.at("clock_ok"), c.read);
    EXPECT_EQ(r.at("clock").is_null(), !c.read) << r;
    EXPECT_EQ(r.at("drift_s").is_null(), !c.read) << r;
    EXPECT_NE(
        json.err.find(c.read ? "2 answered, 0 need attention" : "2 answered, 1 need attention"),
        std::string::npos)
        << json.err;

    const VktmRun text = Run({"survey", "1,2"});
    EXPECT_EQ(text.status, json.status) << text.err;
    EXPECT_EQ(text.out.find("2: 错误码：0x00") != std::string::npos &&
                  text.out.find("时钟：读取失败") != std::string::npos,
              !c.read)
        << text.out;

    const VktmRun prometheus = Run({"--format", "prometheus", "survey", "1,2"});
    EXPECT_EQ(prometheus.status, json.status) << prometheus.err;
    const auto has = [&](const std::string& sample) {
        return prometheus.out.find(sample + "\n") != std::string::npos;
    };
    EXPECT_TRUE(has("# TYPE vktm_terminal_clock_ok gauge")) << prometheus.out;
    EXPECT_TRUE(has("vktm_terminal_up{line=\"\",addr=\"2\"} 1")) << prometheus.out;
    EXPECT_TRUE(has("vktm_terminal_clock_ok{line=\"\",addr=\"1\"} 1")) << prometheus.out;
    EXPECT_TRUE(
        has(std::string("vktm_terminal_clock_ok{line=\"\",addr=\"2\"} ") + (c.read ? "1" : "0")))
        << prometheus.out;
    EXPECT_EQ(prometheus.out.find("vktm_terminal_clock_drift_seconds{line=\"\",addr=\"2\"}") !=
                  std::string::npos,
              c.read)
        << prometheus.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SurveyClock,
    ::testing::Values(
        ClockCase{"in_step", [](Line&) {}, true},
        ClockCase{"month_13",
                  [](Line& l) {
                      SetClockReply(l, 0x66, {0x24, 0x13, 0x01, 0x10, 0x00, 0x00});
                  },
                  false},
        ClockCase{"all_ff",
                  [](Line& l) {
                      SetClockReply(l, 0x66, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
                  },
                  false},
        ClockCase{"hour_25",
                  [](Line& l) {
                      SetClockReply(l, 0x66, {0x24, 0x06, 0x15, 0x25, 0x00, 0x00});
                  },
                  false},
        ClockCase{"not_bcd",
                  [](Line& l) {
                      SetClockReply(l, 0x66, {0x24, 0x06, 0x1A, 0x10, 0x00, 0x00});
                  },
                  false},
        ClockCase{"three_bytes",
                  [](Line& l) {
                      SetClockReply(l, 0x66, {0x24, 0x06, 0x15});
                  },
                  false},
        ClockCase{"wrong_function_code",
                  [](Line& l) {
                      SetClockReply(l, 0x62, {0x24, 0x06, 0x15, 0x10, 0x00, 0x00});
                  },
                  false},
        // The frame cut short on the wire: the reply never completes.
        ClockCase{"cut_frame", [](Line& l) { AddClockFault(l, FaultKind::ShortFrame, 2); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// An address with no terminal costs what it costs a line scan, and its silence is expected, not
// a fault; a terminal that answers still gets each exchange's full time.
TEST_F(Survey, AnAbsentAddressCostsAScansWait) {
    Start(LineConfig{{1, 2}});
    // Within an ordinary state poll's 2 s, far beyond a scan's wait.
    AddFault(kStatePoll, FaultKind::Late, -1, 1500, 2);
    AddFault(0x62, FaultKind::Late, -1, 1500, 1);
    const VktmRun run = Run({"--format", "json", "--trace", "survey", "1,2,9"});
    EXPECT_EQ(run.status, 1) << run.err;
    std::map<int64_t, Json> rows;
    for (const auto& r : JsonRows(run.out))
        rows[r.at("addr").get<int64_t>()] = r;
    ASSERT_EQ(rows.size(), 3u) << run.out;
    EXPECT_EQ(rows.at(1).at("state"), "ok");
    EXPECT_EQ(rows.at(1).at("version"), "0x0300");
    EXPECT_EQ(rows.at(2).at("state"), "silent");
    EXPECT_EQ(rows.at(9).at("state"), "silent");
    EXPECT_NE(run.err.find("静默：无应答"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("故障：超时：无应答"), std::string::npos) << run.err;
}

TEST_F(Survey, StopsWithStatus130OnAnInterrupt) {
    Start(LineConfig{{1, 2, 3}});
    // Terminal 2's version reply comes late, so the interrupt lands inside its survey.
    AddFault(0x62, FaultKind::Late, 1, 1500, 2);
    std::atomic<bool> sent{false};  // a second SIGINT would end vktm at once
    line_->SetTraceSink([&](const TraceEvent& e) {
        if (e.kind == TraceEvent::Kind::FrameIn && e.note == "to terminal 2" && RunningVktm() > 0 &&
            !sent.exchange(true))
            kill(RunningVktm(), SIGINT);
    });
    const VktmRun run = Run({"--format", "json", "survey", "1-3"});
    EXPECT_EQ(run.status, 130) << run.err;
    std::set<int64_t> shown;
    for (const auto& r : JsonRows(run.out))
        shown.insert(r.at("addr").get<int64_t>());
    EXPECT_EQ(shown, (std::set<int64_t>{1})) << run.out;
    EXPECT_NE(run.err.find("2 not surveyed: stopped"), std::string::npos) << run.err;
}

// One sample: name{line="..",addr=".."} value, the label values unescaped.
struct Sample {
    std::string name, line, addr;
    double value = 0;
};

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next;
    }
    return out;
}

TEST_F(Survey, PrometheusTextParsesBack) {
    Start(LineConfig{{1, 2}});
    SetError(*line_, 2, 0x05, 0x70);
    SetClockOffset(*line_, 1, 120);
    // A line name a label must escape.
    const std::string name = "hall\\\"b\"";
    const std::string path = LinesFile(Row(name, *converter_, "1,2,9"));
    const VktmRun run = RunVktm({"--format", "prometheus", "--lines", path, "survey"});
    EXPECT_EQ(run.status, 1) << run.err;

    const std::regex sampleLine(
        R"re(([a-z_]+)\{line="((?:[^"\\]|\\.)*)",addr="((?:[^"\\]|\\.)*)"\} (-?[0-9]+(?:\.[0-9]+)?))re");
    const std::regex helpLine(R"re(# HELP ([a-z_]+) .+)re");
    const std::regex typeLine(R"re(# TYPE ([a-z_]+) gauge)re");
    std::map<std::string, int> helps, types;
    std::vector<Sample> samples;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, helpLine)) {
            ++helps[m[1]];
        } else if (std::regex_match(line, m, typeLine)) {
            ++types[m[1]];
        } else {
            ASSERT_TRUE(std::regex_match(line, m, sampleLine)) << "not a sample: " << line;
            EXPECT_EQ(types.count(m[1]), 1u) << "a sample before its TYPE: " << line;
            samples.push_back({m[1], Unescape(m[2]), Unescape(m[3]), std::stod(m[4])});
        }
    }
    const std::map<std::string, int> once{{"vktm_terminal_up", 1},
                                          {"vktm_terminal_clock_drift_seconds", 1},
                                          {"vktm_terminal_clock_ok", 1},
                                          {"vktm_terminal_error_code", 1}};
    EXPECT_EQ(helps, once);
    EXPECT_EQ(types, once);

    std::map<std::string, double> values;  // "metric addr" -> value
    for (const auto& s : samples) {
        EXPECT_EQ(s.line, name);
        EXPECT_TRUE(values.emplace(s.name + " " + s.addr, s.value).second) << s.name << s.addr;
    }
    EXPECT_EQ(values.at("vktm_terminal_up 1"), 1);
    EXPECT_EQ(values.at("vktm_terminal_up 2"), 1);
    EXPECT_EQ(values.at("vktm_terminal_up 9"), 0);
    EXPECT_NEAR(values.at("vktm_terminal_clock_drift_seconds 1"), 120, 2);
    EXPECT_NEAR(values.at("vktm_terminal_clock_drift_seconds 2"), 0, 2);
    EXPECT_EQ(values.count("vktm_terminal_clock_drift_seconds 9"), 0u);  // silent: none
    EXPECT_EQ(values.at("vktm_terminal_error_code 1"), 0);
    EXPECT_EQ(values.at("vktm_terminal_error_code 2"), 5);
    EXPECT_EQ(values.count("vktm_terminal_error_code 9"), 0u);
    EXPECT_EQ(values.at("vktm_terminal_clock_ok 1"), 1);
    EXPECT_EQ(values.at("vktm_terminal_clock_ok 2"), 1);
    EXPECT_EQ(values.count("vktm_terminal_clock_ok 9"), 0u);
    EXPECT_EQ(samples.size(), 9u);
}

// A monitor's own parser takes the text whatever the line names hold: control characters, bytes
// that are not UTF-8 and GBK text become U+FFFD, and only \\, \" and \n are escaped.
TEST_F(Survey, PromtoolTakesLineNamesWithControlsAndForeignBytes) {
    const std::string promtool = "/usr/bin/promtool";
    if (access(promtool.c_str(), X_OK) != 0)
        GTEST_SKIP() << promtool << " is not installed (Debian package prometheus): nothing "
                     << "here parses the exposition format as a monitor does";
    struct Name {
        std::string file;   // as the lines file spells it
        std::string label;  // the label value, escapes undone
    };
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const Name names[] = {
        {"bell\x07"
         "ring",
         "bell" + r + "ring"},
        {"esc\x1B[31mred", "esc" + r + "[31mred"},
        {"bad\xFF\xFE"
         "end",
         "bad" + r + r + "end"},
        {"gbk\xB1\xB1\xBE\xA9", "gbk" + r + r + r + r},  // 北京 in GBK
        {"c1\xC2\x85"
         "q\"b\\",
         "c1" + r + "q\"b\\"},
    };
    std::vector<std::unique_ptr<ConverterEndpoint>> converters;
    std::string rows;
    for (const Name& n : names) {
        converters.push_back(ConverterEndpoint::OnFreeLoopback(line_));
        rows += Row(n.file, *converters.back(), "1");
    }
    const VktmRun run = RunVktm({"--lines", LinesFile(rows), "survey", "--format", "prometheus"});
    EXPECT_EQ(run.status, 0) << run.err;
    const VktmRun check = RunProgram(promtool, {"check", "metrics"}, {}, run.out);
    EXPECT_EQ(check.status, 0) << check.out << check.err << "\n" << run.out;

    std::set<std::string> labels;
    const std::regex upLine(R"re(vktm_terminal_up\{line="((?:[^"\\]|\\.)*)",addr="1"\} 1)re");
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, upLine))
            labels.insert(Unescape(m[1]));
    }
    std::set<std::string> expected;
    for (const Name& n : names)
        expected.insert(n.label);
    EXPECT_EQ(labels, expected) << run.out;
}

}  // namespace
}  // namespace clitest
