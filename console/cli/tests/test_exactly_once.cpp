// Faults of a real line in the middle of collecting: a late reply, a stray frame, a lost or
// doubled reply, a lost request, a spoilt echo. After the faulted run and a clean second one
// every record has been written exactly once, and whatever the terminal counts as collected
// after the first run was written by it. The simulator's collected flags are the referee.
#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "trade_rows.h"

namespace clitest {
namespace {

using Json = nlohmann::json;

constexpr int kRecords = 12;

struct LineFault {
    const char* name;
    int command;  // a function code or kStatePoll; 0: random faults instead
    FaultKind kind;
    std::optional<int> arg;
    int skip;              // answers passed over first, so the fault strikes mid-run
    bool echo;             // a two-wire adapter that hands back what it sends
    const char* echoMode;  // vktm --echo
    bool pty;              // over a pseudo-terminal, else the converter
    int baud;              // the line's pacing; 0 for none
    uint64_t seed = 1;
    bool busy = false;  // both cores kept busy while the first run collects
};

// Spins on every core while it lives, so that the console and the line are late for each
// other as on a loaded machine.
class BusyCores {
  public:
    explicit BusyCores(bool on) {
        for (unsigned i = 0; on && i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
            threads_.emplace_back([this] {
                while (!stop_.load())
                    ;
            });
        }
    }
    ~BusyCores() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

void PrintTo(const LineFault& c, std::ostream* os) {
    *os << c.name;
}

std::set<int64_t> CollectedSerials(const TerminalState& s) {
    std::set<int64_t> serials;
    for (const auto& r : s.records) {
        if (r.collected)
            serials.insert(r.bytes[25] << 8 | r.bytes[26]);
    }
    return serials;
}

class ExactlyOnce : public CliTest, public ::testing::WithParamInterface<LineFault> {
  protected:
    // Late and doubled replies of the faulted run may still be crossing the paced line: the
    // clean run starts once the terminals have said nothing for half a second.
    void WaitForQuietLine() {
        std::atomic<int64_t> lastOut{Now()};
        line_->SetTraceSink([&](const TraceEvent& e) {
            if (e.kind == TraceEvent::Kind::Out)
                lastOut = Now();
        });
        const int64_t until = Now() + 10000;
        while (Now() - lastOut.load() < 500 && Now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        line_->SetTraceSink(nullptr);
    }
    static int64_t Now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

TEST_P(ExactlyOnce, EveryRecordIsWrittenOnceAndOnlyWrittenOnesAreAcknowledged) {
    const LineFault& c = GetParam();
    LineConfig config;
    config.echo = c.echo;
    config.baud = c.baud;
    config.seed = c.seed;
    Start(config);
    for (int i = 1; i <= kRecords; ++i) {
        auto trade = SomeTrade();
        trade.serial = static_cast<uint16_t>(i);
        trade.cardNumber = 1000u + static_cast<uint32_t>(i);
        line_->With(1, [&](Terminal& t) { t.AddTrade(trade); });
    }
    if (c.command != 0) {
        line_->AddFault(1, FaultRule{c.command, Fault{c.kind, c.arg}, 1, c.skip});
    } else {
        line_->SetRandomFaults(
            RandomFaults{0.15,
                         {FaultKind::Late, FaultKind::Silence, FaultKind::WrongFunction,
                          FaultKind::BadChecksum, FaultKind::Duplicate, FaultKind::LostRequest}});
    }
    if (c.pty)
        UsePty();
    linkArgs_ = {"--echo", c.echoMode};
    const std::vector<std::string> trades{"--format", "json", "--addr", "1", "trades"};

    std::vector<std::string> traced = trades;
    traced.insert(traced.begin(), "--trace");
    std::optional<BusyCores> busy(std::in_place, c.busy);
    const VktmRun first = Run(traced);
    busy.reset();
    const std::vector<int64_t> firstSerials = TradeSerials(first.out);
    const std::set<int64_t> acknowledged = CollectedSerials(State());
    for (const int64_t serial : acknowledged) {
        EXPECT_EQ(std::count(firstSerials.begin(), firstSerials.end(), serial), 1)
            << "record " << serial << " acknowledged but not written once\n"
            << first.err;
    }
    // The late reply was read and dropped before the next request, and the trace says so.
    if (c.kind == FaultKind::Late && c.command != 0) {
        EXPECT_NE(first.err.find("迟到的应答，已丢弃"), std::string::npos) << first.err;
    }
    // A collision is a failed exchange, never a success.
    if (c.kind == FaultKind::EchoAltered && c.command != 0) {
        EXPECT_NE(first.err.find("线路冲突"), std::string::npos) << first.err;
    }

    line_->SetRandomFaults({});
    WaitForQuietLine();
    const VktmRun second = Run(trades);
    EXPECT_EQ(second.status, 0) << second.err;
    std::vector<int64_t> all = firstSerials;
    const std::vector<int64_t> secondSerials = TradeSerials(second.out);
    all.insert(all.end(), secondSerials.begin(), secondSerials.end());
    std::vector<int64_t> expected(kRecords);
    std::iota(expected.begin(), expected.end(), 1);
    std::vector<int64_t> distinct = all;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(distinct, expected) << first.err << second.err;
    // A run that ended well leaves nothing behind. One that gave up may leave the record it
    // kept last, when its acknowledgement was the exchange that failed: the books' trade key
    // makes that harmless.
    const size_t again = all.size() - distinct.size();
    EXPECT_LE(again, first.status == 0 ? 0u : 1u) << first.out << second.out << first.err;
    EXPECT_EQ(CollectedSerials(State()).size(), static_cast<size_t>(kRecords));
    // Within one run nothing is written twice.
    for (const auto* serials : {&firstSerials, &secondSerials}) {
        std::set<int64_t> once(serials->begin(), serials->end());
        EXPECT_EQ(once.size(), serials->size()) << first.err;
    }
}

// A spoilt echo fails set-task, though the terminal heard it; its reply comes late, after the
// next action opened the line again. That reply is dropped there, never taken for sync-clock's.
TEST_F(CliTest, ALateReplyOfOneActionIsNotTheAnswerOfTheNext) {
    LineConfig config;
    config.echo = true;
    Start(config);
    line_->AddFault(1, FaultRule{0x74, Fault{FaultKind::EchoAltered, 0}, 1});
    line_->AddFault(1, FaultRule{0x74, Fault{FaultKind::Late, 300}, 1});
    UsePty();
    const VktmRun run = Run({"--trace", "batch", "-"}, "state 1\nset-task 77\nsync-clock\n");
    EXPECT_NE(run.out.find("设置任务号失败！\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("设备时钟与计算机时钟同步成功。\n"), std::string::npos)
        << run.out << run.err;
    EXPECT_NE(run.err.find("迟到的应答，已丢弃"), std::string::npos) << run.err;
}

constexpr int kCollect = 0x69;

INSTANTIATE_TEST_SUITE_P(
    Cli, ExactlyOnce,
    ::testing::Values(
        // After its 3000 ms time-out and before the next request's.
        LineFault{"late_reply", kCollect, FaultKind::Late, 3300, 3, false, "auto", true, 0},
        LineFault{"late_reply_converter", kCollect, FaultKind::Late, 3300, 3, false, "auto", false,
                  0},
        LineFault{"late_reply_2400", kCollect, FaultKind::Late, 3300, 3, false, "auto", true, 2400},
        LineFault{"stray_frame", kCollect, FaultKind::WrongFunction, 0x62, 3, false, "auto", true,
                  0},
        LineFault{"stray_frame_converter", kCollect, FaultKind::WrongFunction, 0x62, 3, false,
                  "auto", false, 0},
        LineFault{"lost_reply", kCollect, FaultKind::Silence, std::nullopt, 3, false, "auto", true,
                  0},
        LineFault{"lost_request", kCollect, FaultKind::LostRequest, std::nullopt, 3, false, "auto",
                  true, 0},
        LineFault{"damaged_reply", kCollect, FaultKind::BadChecksum, std::nullopt, 3, false, "auto",
                  true, 9600},
        LineFault{"doubled_reply", kCollect, FaultKind::Duplicate, 0, 3, false, "auto", true, 0},
        // The copy arrives while the next exchange is under way.
        LineFault{"doubled_reply_later", kCollect, FaultKind::Duplicate, 40, 3, false, "auto", true,
                  9600},
        LineFault{"doubled_reply_converter", kCollect, FaultKind::Duplicate, 40, 3, false, "auto",
                  false, 0},
        LineFault{"echo_collision_on", kCollect, FaultKind::EchoAltered, 2, 3, true, "on", true, 0},
        LineFault{"echo_collision_auto", kCollect, FaultKind::EchoAltered, 2, 3, true, "auto", true,
                  9600},
        LineFault{"random_seed_1", 0, FaultKind::Silence, std::nullopt, 0, false, "auto", true,
                  9600, 1},
        LineFault{"random_seed_2", 0, FaultKind::Silence, std::nullopt, 0, false, "auto", true,
                  9600, 2},
        LineFault{"random_seed_3", 0, FaultKind::Silence, std::nullopt, 0, false, "auto", false, 0,
                  3},
        LineFault{"late_reply_busy_cores", kCollect, FaultKind::Late, 3300, 3, false, "auto", true,
                  9600, 1, true},
        LineFault{"random_busy_cores", 0, FaultKind::Silence, std::nullopt, 0, false, "auto", true,
                  9600, 4, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clitest
