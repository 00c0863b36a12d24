// Every kind of work a round runs over many lines ends each listed terminal's turn the same
// way: a line whose bus another link has is left alone as busy (no fault of its terminals),
// and a survey a stop cut short is no answer of the terminal's.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "bus_claims.h"
#include "line_bus.h"
#include "runtime/com.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "site_action_round.h"
#include "site_round.h"

namespace {

using vktm::sim::ConverterEndpoint;
using vktm::sim::Line;
using vktm::sim::LineConfig;
using vktm::sim::TraceEvent;

class LinesRoundTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }

    void Start(std::vector<uint8_t> terminals) {
        line_ = std::make_shared<Line>(LineConfig{std::move(terminals)});
        converter_ = ConverterEndpoint::OnFreeLoopback(line_);
    }
    std::string Row(const std::string& name, const std::string& addresses) const {
        return name + " tcp://" + converter_->Ip() + ":" + std::to_string(converter_->TcpPort()) +
               " " + addresses + "\n";
    }

    std::shared_ptr<Line> line_;
    std::unique_ptr<ConverterEndpoint> converter_;
};

// How each terminal of a busy line ended, whichever kind of work the round ran.
struct BusyCase {
    const char* name;
    bool byClaim;  // another link holds the bus; else it is the plan's link in use
    bool survey;   // else a per-terminal action
};

class BusyLine : public LinesRoundTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyLine, IsLeftAloneAndItsTerminalsAreSkippedNotFailed) {
    Start({1, 2});
    LinesPlan plan{ReadLinesText(Row("east", "1,2"), 1001), 19200};
    BusClaim held;
    if (GetParam().byClaim)
        held = BusClaims::Process().Take(LineBusFinder(ResolveIpv4).Of(plan.lines[0]).key);
    else
        plan.inUse = plan.lines[0];
    std::map<int, std::string> why;  // address: what its row says
    std::map<int, bool> skipped;
    if (GetParam().survey) {
        SiteRound round(std::move(plan), [&](const SiteAnswer& a) {
            why[a.survey.address] += a.note + a.survey.failure;
            skipped[a.survey.address] = a.end == TerminalEnd::Busy;
        });
        round.Run();
    } else {
        SiteActionRound round(
            std::move(plan), "读取版本",
            [](const LineSpec&, TerminalOperations&, SiteActionLog&) -> SiteTerminalAction {
                return [](TerminalOperations& ops, int) {
                    return ops.RunLinked([&] { return ops.QueryVersion(); });
                };
            },
            [&](const SiteActionNote& n) {
                if (n.kind != SiteActionNote::Kind::Outcome)
                    return;
                why[n.address] += n.text;
                skipped[n.address] = n.skipped && !n.done;
            });
        round.Run();
    }
    EXPECT_EQ(why, (std::map<int, std::string>{{1, SiteRound::kInUse}, {2, SiteRound::kInUse}}));
    EXPECT_EQ(skipped, (std::map<int, bool>{{1, true}, {2, true}}));
    EXPECT_EQ(converter_->Connections(), 0);
}

INSTANTIATE_TEST_SUITE_P(Round, BusyLine,
                         ::testing::Values(BusyCase{"claimed_survey", true, true},
                                           BusyCase{"claimed_action", true, false},
                                           BusyCase{"in_use_survey", false, true},
                                           BusyCase{"in_use_action", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stop lands while terminal 2 is being surveyed: what its survey holds then is not its
// answer (a poll the stop cut reads as silence, a value not read as unreadable), so it is
// answered as stopped, as terminal 3 that the stop came before.
TEST_F(LinesRoundTest, ASurveyCutShortIsAnsweredAsStopped) {
    Start({1, 2, 3});
    std::map<int, SiteAnswer> answers;
    int answered = 0;
    SiteRound round(LinesPlan{ReadLinesText(Row("east", "1-3"), 1001), 19200},
                    [&](const SiteAnswer& a) {
                        answers[a.survey.address] = a;
                        ++answered;
                    });
    std::atomic<bool> stopped{false};
    line_->SetTraceSink([&](const TraceEvent& e) {
        if (e.kind == TraceEvent::Kind::FrameIn && e.note == "to terminal 2" &&
            !stopped.exchange(true))
            round.Stop();
    });
    round.Run();
    line_->SetTraceSink({});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(answered, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[1].end, TerminalEnd::Done);
    EXPECT_EQ(answers[1].note, "");
    EXPECT_TRUE(answers[1].survey.answered);
    EXPECT_TRUE(answers[1].survey.clock.has_value());
    EXPECT_EQ(answers[2].end, TerminalEnd::Interrupted);
    EXPECT_EQ(answers[2].note, SiteRound::kStopped);
    EXPECT_FALSE(answers[2].survey.answered);
    EXPECT_EQ(answers[3].end, TerminalEnd::NotReached);
    EXPECT_EQ(answers[3].note, SiteRound::kStopped);
}

}  // namespace
