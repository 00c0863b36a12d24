// Runs stopped by SIGINT or SIGTERM: a collection finishes the exchange in hand, so that the
// next run takes every record exactly once; a FIFO no one reads is waited for out loud and the
// wait ends on the signal; a run over many lines says what each stop left behind. Exit 130.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "trade_rows.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Exit status the tests expect from vktm after it has handled SIGINT or SIGTERM itself; it is
// expected for both signals, not only SIGINT.
constexpr int kInterrupted = 130;
// Function code of a collection request: fault rules are keyed on it, and ReadTradeRequest matches
// it against the first byte of each frame a terminal receives.
constexpr uint8_t kReadTrade = 0x69;

// Serials run 1..count in order, so a full collection yields exactly iota(1..count), and
// State().records[i] holds serial i+1.
void AddTrades(Line& line, uint8_t address, int count) {
    for (int i = 1; i <= count; ++i) {
        auto f = SomeTrade();
        f.serial = static_cast<uint16_t>(i);
        line.With(address, [&](Terminal& t) { t.AddTrade(f); });
    }
}

// Searching again from at + 1 counts overlapping matches: "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A collection request reaching terminal `address`, or lost on its way there.
bool ReadTradeRequest(const TraceEvent& e, int address) {
    // A lost request is still counted, so a fault that swallows the request cannot shift which
    // request triggers a signal.
    const std::string to = "to terminal " + std::to_string(address);
    return e.kind == TraceEvent::Kind::FrameIn && !e.bytes.empty() && e.bytes[0] == kReadTrade &&
           (e.note == to ||
            e.note.starts_with("lost on its way to terminal " + std::to_string(address) + " "));
}

class Interrupts : public CliTest {
  protected:
    std::vector<std::string> Link() const {
        return {"--ip", converter_->Ip(), "--tcp-port", std::to_string(converter_->TcpPort())};
    }
    // The converter's address and port are placed before the caller's arguments; onOutput is
    // handed to RunVktm, and the tests use it to watch the output gathered so far.
    VktmRun RunOnLink(std::vector<std::string> args, int limitSeconds = 120,
                      const std::function<void(const VktmRun&)>& onOutput = {}) {
        std::vector<std::string> all = Link();
        all.insert(all.end(), args.begin(), args.end());
        return RunVktm(all, {}, {}, limitSeconds, onOutput);
    }
    // Sends `signal` to vktm when the `nth` collection request reaches terminal `address`.
    void SignalAtRequest(int signal, int nth, int address = 1) {
        // Reset so each call counts from zero. The sink runs on the line's thread, which is why
        // requests_ is atomic.
        requests_ = 0;
        line_->SetTraceSink([this, signal, nth, address](const TraceEvent& e) {
            // Checking the pid first matters: kill with 0 or -1 would signal the whole process
            // group or every process instead of vktm.
            if (ReadTradeRequest(e, address) && ++requests_ == nth && RunningVktm() > 0)
                kill(RunningVktm(), signal);
        });
    }

    std::atomic<int> requests_{0};
};

// What becomes of the exchange in hand when the signal comes.
enum class InHand { Answered, ReplyLost, RequestLost };

struct StopCase {
    int signal;
    InHand inHand;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << (c.signal == SIGINT ? "SIGINT" : "SIGTERM") << "/"
        << (c.inHand == InHand::Answered    ? "answered"
            : c.inHand == InHand::ReplyLost ? "reply lost"
                                            : "request lost");
}

class StoppedCollection : public Interrupts, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedCollection, TheNextRunTakesEveryRecordExactlyOnce) {
    constexpr int kRecords = 8;
    AddTrades(*line_, 1, kRecords);
    // The third request goes out once records 1 and 2 are in the output; it acknowledges
    // record 2 and brings record 3, which must stay on the terminal.
    if (GetParam().inHand != InHand::Answered) {
        const FaultKind kind =
            GetParam().inHand == InHand::ReplyLost ? FaultKind::Silence : FaultKind::LostRequest;
        // With a count of 1 and 2 answers skipped, the fault strikes the third request, the same
        // one that triggers the signal.
        line_->AddFault(1, FaultRule{kReadTrade, Fault{kind, {}}, 1, 2});
    }
    SignalAtRequest(GetParam().signal, 3);
    const VktmRun first = RunOnLink({"--format", "json", "--addr", "1", "trades"});
    EXPECT_EQ(first.status, kInterrupted) << first.err;
    EXPECT_EQ(TradeSerials(first.out), (std::vector<int64_t>{1, 2})) << first.err;
    EXPECT_NE(first.err.find("采集已取消。"), std::string::npos) << first.err;
    // Whatever became of the third exchange, record 2's acknowledgement has landed (index 1) and
    // record 3 (index 2) is still uncollected.
    const TerminalState between = State();
    EXPECT_TRUE(between.records[1].collected);
    EXPECT_FALSE(between.records[2].collected);

    // Without this, the second run would be signalled again at its own third request.
    line_->SetTraceSink(nullptr);
    const VktmRun second = RunOnLink({"--format", "json", "--addr", "1", "trades"});
    EXPECT_EQ(second.status, 0) << second.err;
    std::vector<int64_t> all = TradeSerials(first.out);
    const std::vector<int64_t> rest = TradeSerials(second.out);
    all.insert(all.end(), rest.begin(), rest.end());
    std::vector<int64_t> each(kRecords);
    std::iota(each.begin(), each.end(), 1);
    // The comparison is in order, so a record taken twice or out of order fails it as well as a
    // missing one.
    EXPECT_EQ(all, each) << first.err << second.err;
    for (const auto& r : State().records)
        EXPECT_TRUE(r.collected);
}

INSTANTIATE_TEST_SUITE_P(Cli, StoppedCollection,
                         ::testing::Values(StopCase{SIGINT, InHand::Answered},
                                           StopCase{SIGTERM, InHand::Answered},
                                           StopCase{SIGINT, InHand::ReplyLost},
                                           StopCase{SIGTERM, InHand::ReplyLost},
                                           StopCase{SIGINT, InHand::RequestLost},
                                           StopCase{SIGTERM, InHand::RequestLost}));

// Both signals are sent at the third request, while a 2.5 s late reply keeps that exchange open.
TEST_F(Interrupts, ASecondSignalOfEitherKindEndsVktmAtOnce) {
    AddTrades(*line_, 1, 4);
    // The exchange in hand would take seconds; the second signal does not wait for it.
    line_->AddFault(1, FaultRule{kReadTrade, Fault{FaultKind::Late, 2500}, 1, 2});
    requests_ = 0;
    line_->SetTraceSink([this](const TraceEvent& e) {
        if (ReadTradeRequest(e, 1) && ++requests_ == 3 && RunningVktm() > 0) {
            kill(RunningVktm(), SIGINT);
            kill(RunningVktm(), SIGTERM);
        }
    });
    const VktmRun run = RunOnLink({"--format", "json", "--addr", "1", "trades"});
    // Per the message, -1 is what RunVktm reports when the process was ended by the signal rather
    // than exiting with a status.
    EXPECT_EQ(run.status, -1) << "ended by the signal, not by vktm\n" << run.err;
}

class OutputFifo : public Interrupts {
  protected:
    // EXPECT rather than ASSERT: a failed mkfifo is reported, but the path is still returned.
    std::string MakeFifo() {
        const std::string path = (scratch_.Path() / "records.fifo").string();
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        return path;
    }
    // The exact text vktm prints while it waits; a test matches it whole, reader cap included.
    static std::string Waiting(const std::string& fifo) {
        return "vktm: " + fifo + " is a FIFO: waiting for a reader (at most 600 s)\n";
    }
};

TEST_F(OutputFifo, NoReaderIsSaidOnceAndCtrlCEndsTheWait) {
    AddTrades(*line_, 1, 3);
    const std::string fifo = MakeFifo();
    std::optional<Clock::time_point> signalled;
    const VktmRun run =
        RunOnLink({"--format", "json", "--addr", "1", "trades", "--output", fifo}, 30,
                  [&](const VktmRun& sofar) {
                      // The signal is sent only once the wait has been announced, so it is the
                      // wait that the signal ends, not an earlier step.
                      if (!signalled && sofar.err.find(Waiting(fifo)) != std::string::npos) {
                          signalled = Clock::now();
                          kill(RunningVktm(), SIGINT);
                      }
                  });
    ASSERT_TRUE(signalled) << run.err;
    // The wait must end within seconds of SIGINT, far short of its 600 s cap.
    EXPECT_LT(Clock::now() - *signalled, 10s);
    EXPECT_EQ(run.status, kInterrupted) << run.err;
    EXPECT_EQ(Count(run.err, "is a FIFO: waiting"), 1u) << run.err;
    EXPECT_NE(run.err.find("vktm: stopped waiting for a reader of " + fifo + "\n"),
              std::string::npos)
        << run.err;
    // No records are acknowledged, since nothing could be written before the run stopped.
    for (const auto& r : State().records)
        EXPECT_FALSE(r.collected);
}

TEST_F(OutputFifo, AReaderThatComesLateGetsEveryRecordThroughAFullPipe) {
    constexpr int kRecords = 20;
    AddTrades(*line_, 1, kRecords);
    const std::string fifo = MakeFifo();
    std::atomic<bool> firstRecord{false};
    std::string taken;
    std::thread reader;
    const auto read = [&] {
        // Opening the read end non-blocking returns at once, without waiting for vktm to open the
        // write end.
        const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        // A pipe of one page fills after a few rows: vktm's writes must wait for the reader.
        EXPECT_GT(fcntl(fd, F_SETPIPE_SZ, 4096), 0) << std::strerror(errno);
        const auto until = Clock::now() + 60s;
        // The reader waits until a record has been reported, then holds off another second so the
        // small pipe is full and vktm's writes must block.
        while (!firstRecord && Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(1s);
        while (Clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            // Polling for 100 ms avoids a busy loop. A non-blocking read on an empty pipe returns
            // -1 and is skipped; 0 means every writer has closed.
            poll(&p, 1, 100);
            char buf[1024];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n == 0)
                break;  // vktm closed it
            if (n > 0)
                taken.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    };
    const VktmRun run =
        RunOnLink({"--format", "json", "--addr", "1", "trades", "--output", fifo}, 60,
                  [&](const VktmRun& sofar) {
                      // joinable() makes sure only one reader thread is started, the first time
                      // the wait message appears.
                      if (!reader.joinable() && sofar.err.find(Waiting(fifo)) != std::string::npos)
                          reader = std::thread(read);
                      // The per-record marker on stderr shows that collection has begun delivering
                      // rows.
                      if (sofar.err.find("卡号：") != std::string::npos)
                          firstRecord = true;
                  });
    if (reader.joinable())
        reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<int64_t> each(kRecords);
    std::iota(each.begin(), each.end(), 1);
    EXPECT_EQ(TradeSerials(taken), each) << run.err;
    for (const auto& r : State().records)
        EXPECT_TRUE(r.collected);
}

// Terminal 1 is done, 4 is not on the line, 2 is collecting when the signal comes and 3 is not
// reached.
class StoppedLines : public Interrupts, public ::testing::WithParamInterface<int> {};

TEST_P(StoppedLines, SummarySaysWhatWasDoneFailedInterruptedAndNotReached) {
    // Only terminals 1, 2 and 3 answer on the line; terminal 1 has no trades, so it finishes at
    // once.
    Start(LineConfig{{1, 2, 3}});
    AddTrades(*line_, 2, 3);
    AddTrades(*line_, 3, 1);
    // The exchange in hand answers late: the lines take the signal on a thread of their own.
    line_->AddFault(2, FaultRule{kReadTrade, Fault{FaultKind::Late, 1000}, 1, 1});
    SignalAtRequest(GetParam(), 2, 2);
    // Listed in the order 1, 4, 2, 3: after terminal 4 fails, terminal 2 is interrupted and 3 is
    // never reached.
    const std::string lines = "bus tcp://" + converter_->Ip() + ":" +
                              std::to_string(converter_->TcpPort()) + " 1,4,2,3\n";
    const std::string path = WriteFile("lines.txt", Bytes(lines.begin(), lines.end()));
    const VktmRun run = RunVktm({"--lines", path, "trades"});
    EXPECT_EQ(run.status, kInterrupted) << run.out << run.err;
    EXPECT_NE(run.out.find("line bus: 4 terminals, 1 done, 1 failed (addresses 4), 1 interrupted "
                           "(addresses 2), 1 not reached (addresses 3)\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(
        run.out.find("all 1 lines: 4 terminals, 1 done, 1 failed, 1 interrupted, 1 not reached, "),
        std::string::npos)
        << run.out;
    // Terminal 3 is never reached, so no line of output may come from it.
    EXPECT_EQ(run.out.find("bus 3: "), std::string::npos) << run.out;
    // Terminal 2 keeps the record the interrupted exchange brought.
    const TerminalState two = State(2);
    // The first request fetched record 1 and the interrupted second one acknowledged it; record 2,
    // which that exchange brought, stays on the terminal.
    EXPECT_TRUE(two.records[0].collected);
    EXPECT_FALSE(two.records[1].collected);
    EXPECT_FALSE(State(3).records[0].collected);
}

// Tests are named after the signal instead of its number.
INSTANTIATE_TEST_SUITE_P(Cli, StoppedLines, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace clitest
