// A line named by its device path opens by a port number bound in this process alone: the
// environment stays as it was while the run goes on and after it, the number is not one the
// caller reserved (the site round reserves the main window's), and two runs at once never share
// one. Against the simulated line behind a pseudo-terminal, the link library found through the
// build registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lines_run.h"
#include "run_port_numbers.h"
#include "runtime/com.h"
#include "sim/pty_endpoint.h"
#include "site_round.h"

namespace {

using vktm::sim::Line;
using vktm::sim::LineConfig;
using vktm::sim::PtyEndpoint;

class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str()))
            old_ = old;
        Set(value);
    }
    ~ScopedEnv() { Set(old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_.c_str(), value->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

    std::string name_;
    std::optional<std::string> old_;
};

// Every VKTM_COM<N> variable of the process, as "NAME=VALUE".
std::vector<std::string> PortVariables() {
    std::vector<std::string> found;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).starts_with("VKTM_COM"))
            found.emplace_back(*e);
    return found;
}

class NullLog : public LogSink {
  public:
    void Append(std::string_view) override {}
};

class SerialPort : public LinkSettings {
  public:
    explicit SerialPort(int port) : port_(port) {}
    bool SerialMode() const override { return true; }
    std::string PortText() const override { return std::to_string(port_); }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return ""; }
    std::string TcpPortText() const override { return "1001"; }

  private:
    int port_;
};

// 1 when the terminal at `address` answers a state poll on a link of its own on `port`.
int PollOnPort(int port, int address) {
    const SerialPort settings(port);
    NullLog log;
    LinkSession session;
    TerminalOperations ops(settings, log, session);
    return ops.RunLinked([&] { return ops.QueryState(address); });
}

// A line's work that polls each terminal and calls `atTerminal` on the line's thread first.
class PollWork : public LineWork {
  public:
    PollWork(const LinkSettings& settings, LinkSession& session,
             std::function<void(const LinkSettings&)> atTerminal)
        : settings_(settings), ops_(settings, log_, session), at_(std::move(atTerminal)) {}
    TerminalOperations& Operations() override { return ops_; }
    void AtTerminal(int) override { at_(settings_); }
    void Begin(const std::string&, bool) override {}
    void End(bool) override {}
    int RunAction() override { return 0; }

  private:
    const LinkSettings& settings_;
    NullLog log_;
    TerminalOperations ops_;
    std::function<void(const LinkSettings&)> at_;
};

class RunPortNumbersTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }

    // One run over the lines of `text`, each terminal polled; `atTerminal` on the line's
    // thread before each poll.
    static std::vector<LineTally> RunLines(const std::string& text, std::set<int> reserved,
                                           std::function<void(const LinkSettings&)> atTerminal) {
        LinesRun run(LinesPlan{ReadLinesText(text, 1001), 19200, {}, std::move(reserved)},
                     LinesAction{"state", false, false, false},
                     [&](const LineSpec&, const LinkSettings& settings, LinkSession& session) {
                         return std::make_unique<PollWork>(settings, session, atTerminal);
                     });
        return run.Run();
    }
};

TEST_F(RunPortNumbersTest, ADeviceLineLeavesTheEnvironmentAloneAndUnbindsAfterTheRun) {
    const ScopedEnv unset("VKTM_COM255", std::nullopt);
    ASSERT_TRUE(PortVariables().empty()) << PortVariables().front();
    PtyEndpoint pty(std::make_shared<Line>(LineConfig{{2}}));
    std::string port;
    std::vector<std::string> during;
    const auto tallies =
        RunLines("bus " + pty.SlavePath() + " 2\n", {}, [&](const LinkSettings& settings) {
            port = settings.PortText();
            during = PortVariables();
        });
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_EQ(tallies[0].error, "");
    EXPECT_EQ(tallies[0].done, 1);
    EXPECT_EQ(port, "255");
    EXPECT_EQ(during, std::vector<std::string>{});
    EXPECT_EQ(PortVariables(), std::vector<std::string>{});
    EXPECT_EQ(std::getenv("VKTM_COM255"), nullptr);
    // The number no longer reaches the line once the run is over.
    EXPECT_EQ(PollOnPort(255, 2), 0);
}

// The caller's other link keeps its number, and that number keeps its own device.
TEST_F(RunPortNumbersTest, AReservedNumberIsNotTaken) {
    PtyEndpoint site(std::make_shared<Line>(LineConfig{{2}}));
    PtyEndpoint other(std::make_shared<Line>(LineConfig{{7}}));
    const ScopedEnv reservedDevice("VKTM_COM255", other.SlavePath());
    std::string port;
    int otherAnswered = -1;
    const auto tallies =
        RunLines("bus " + site.SlavePath() + " 2\n", {255}, [&](const LinkSettings& settings) {
            port = settings.PortText();
            otherAnswered = PollOnPort(255, 7);
        });
    ASSERT_EQ(tallies.size(), 1u);
    EXPECT_EQ(tallies[0].error, "");
    EXPECT_EQ(tallies[0].done, 1);
    EXPECT_EQ(port, "254");
    EXPECT_EQ(otherAnswered, 1);
}

// The site window's round leaves the main window's port number to the main window.
TEST_F(RunPortNumbersTest, ASiteRoundLeavesTheMainWindowsNumberAlone) {
    PtyEndpoint site(std::make_shared<Line>(LineConfig{{2}}));
    PtyEndpoint mainWindow(std::make_shared<Line>(LineConfig{{7}}));
    const ScopedEnv mainDevice("VKTM_COM255", mainWindow.SlavePath());
    LineSpec inUse;
    inUse.port = 255;
    std::vector<std::pair<bool, int>> answers;  // surveyed, and the main window's poll then
    LinesPlan plan{ReadLinesText("bus " + site.SlavePath() + " 2\n", 1001), 19200};
    plan.inUse = inUse;
    SiteRound round(std::move(plan), [&](const SiteAnswer& a) {
        answers.emplace_back(a.survey.answered, PollOnPort(255, 7));
    });
    round.Run();
    EXPECT_EQ(answers, (std::vector<std::pair<bool, int>>{{true, 1}}));
}

TEST_F(RunPortNumbersTest, TwoRunsAtOnceTakeDifferentNumbersAndGiveThemBack) {
    LineSpec device;
    device.kind = LineSpec::Kind::Device;
    device.device = "/dev/null";
    LineSpec serial;
    serial.port = 255;
    std::optional<RunPortNumbers> first(std::in_place, std::vector<LineSpec>{serial, device},
                                        std::set<int>{});
    const RunPortNumbers second(std::vector<LineSpec>{device}, std::set<int>{253});
    EXPECT_EQ(first->Problem(1), "");
    EXPECT_EQ(first->Port(0), 255);  // its own serial line
    EXPECT_EQ(first->Port(1), 254);
    EXPECT_EQ(second.Port(0), 252);
    first.reset();
    const RunPortNumbers third(std::vector<LineSpec>{device, device}, std::set<int>{});
    EXPECT_EQ(third.Port(0), 255);
    EXPECT_EQ(third.Port(1), 254);
}

}  // namespace
