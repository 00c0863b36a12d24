// One bus, one holder in the process: a claim waits for the bus within its bound, gives up
// when told to, and the bus is free again once the claim goes; a round of the site leaves a
// line whose bus another link holds without connecting to it, and surveys it once it is free.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "bus_claims.h"
#include "line_bus.h"
#include "runtime/com.h"
#include "sim/converter_endpoint.h"
#include "site_round.h"

namespace {

using namespace std::chrono_literals;
using vktm::sim::ConverterEndpoint;
using vktm::sim::Line;
using vktm::sim::LineConfig;

TEST(BusClaimsTest, ASecondClaimWaitsWithinItsBoundOrUntilStopped) {
    BusClaims claims;
    std::optional<BusClaim> first = claims.Take("tcp 127.0.0.1:1");
    ASSERT_TRUE(*first);
    EXPECT_TRUE(claims.Take("tcp 127.0.0.1:2"));  // another bus: free
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        bool stop;
        bool releaseMeanwhile;
        bool taken;
    };
    const Case cases[] = {
        {"at once", 0ms, false, false, false},
        {"bound passes", 100ms, false, false, false},
        {"stopped", 60s, true, false, false},
        {"released while waiting", 60s, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        std::thread releaser;
        if (c.releaseMeanwhile)
            releaser = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                first.reset();
            });
        BusClaim second = claims.Take("tcp 127.0.0.1:1", c.wait, [&] { return c.stop; });
        if (releaser.joinable())
            releaser.join();
        EXPECT_EQ(static_cast<bool>(second), c.taken);
        // Well within the minute of the waits that are to end early.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
        EXPECT_TRUE(claims.Held("tcp 127.0.0.1:1"));
    }
}

TEST(BusClaimsTest, AClaimMovedKeepsTheBusAndGivesItBackOnce) {
    BusClaims claims;
    BusClaim a = claims.Take("k");
    BusClaim b = std::move(a);
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);
    a = {};
    EXPECT_TRUE(claims.Held("k"));
    b = {};
    EXPECT_FALSE(claims.Held("k"));
    EXPECT_TRUE(claims.Take("k"));
}

TEST(BusClaimsTest, ARoundLeavesALineWhoseBusIsHeldUnopened) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    auto line = std::make_shared<Line>(LineConfig{{1}});
    const auto converter = ConverterEndpoint::OnFreeLoopback(line);
    const std::string link =
        "tcp://" + converter->Ip() + ":" + std::to_string(converter->TcpPort());
    const LinesPlan plan{ReadLinesText("east " + link + " 1\n", 1001), 19200};
    const auto survey = [&] {
        std::vector<SiteAnswer> answers;
        SiteRound round(plan, [&](const SiteAnswer& a) { answers.push_back(a); });
        round.Run();
        return answers;
    };
    {
        const BusClaim held =
            BusClaims::Process().Take(LineBusFinder(ResolveIpv4).Of(plan.lines[0]).key);
        ASSERT_TRUE(held);
        const std::vector<SiteAnswer> answers = survey();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].note, SiteRound::kInUse);
        EXPECT_EQ(converter->Connections(), 0);
    }
    const std::vector<SiteAnswer> answers = survey();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].note, "");
    EXPECT_TRUE(answers[0].survey.answered);
    EXPECT_EQ(converter->Connections(), 1);
    CoUninitialize();
}

}  // namespace
