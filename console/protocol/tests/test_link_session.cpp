// Link sessions keep their lines apart: the terminal a poll selected, the collection flags and
// a scan's expected silences belong to the session, whichever thread drives it.
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "expected_silence.h"
#include "link_session.h"
#include "sim_line.h"
#include "traced_sessions.h"
#include "traffic_decode.h"
#include "traffic_tap.h"

namespace {

using vktm::sim::Terminal;
using vktm::sim::TradeFields;

// One line: its own simulated line, its session and a protocol on it.
struct Line {
    explicit Line(std::vector<uint8_t> addresses) : sim(std::move(addresses)) {}
    void Open() { sim.Open(protocol); }

    SimLine sim;
    LinkSession session;
    CTerminalProtocol protocol{session};
};

void AddTrades(SimLine& sim, uint8_t address, int count) {
    sim.line->With(address, [&](Terminal& t) {
        for (int i = 0; i < count; ++i) {
            TradeFields f;
            f.cardNumber = 100u + static_cast<uint32_t>(i);
            f.serial = static_cast<uint16_t>(i + 1);
            f.time = {2009, 3, 7, 14, 5, 9};
            t.AddTrade(f);
        }
    });
}

// A thread that runs steps handed to it one at a time, the runtime initialised on it.
class Worker {
  public:
    Worker()
        : thread_([this] {
              initialised_ = SUCCEEDED(CoInitialize(nullptr));
              for (;;) {
                  std::function<void()> step;
                  {
                      std::unique_lock lock(mutex_);
                      wake_.wait(lock, [this] { return step_ || stop_; });
                      if (!step_)
                          break;
                      step = std::exchange(step_, nullptr);
                  }
                  step();
                  std::lock_guard lock(mutex_);
                  done_ = true;
                  wake_.notify_all();
              }
              if (initialised_)
                  CoUninitialize();
          }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Run(std::function<void()> step) {
        std::unique_lock lock(mutex_);
        done_ = false;
        step_ = std::move(step);
        wake_.notify_all();
        // Bounded: a step is a few exchanges on a loopback line.
        ASSERT_TRUE(wake_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; }));
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> step_;
    bool done_ = false;
    bool stop_ = false;
    bool initialised_ = false;
    std::thread thread_;
};

// Runs the steps of line 0 or 1 on the test's own thread, or on a worker of that line's own.
class OnThreads {
  public:
    explicit OnThreads(bool own) {
        if (own) {
            workers_[0] = std::make_unique<Worker>();
            workers_[1] = std::make_unique<Worker>();
        }
    }
    void Run(int line, const std::function<void()>& step) {
        if (workers_[line])
            workers_[line]->Run(step);
        else
            step();
    }

  private:
    std::unique_ptr<Worker> workers_[2];
};

class TwoSessions : public ComTest, public ::testing::WithParamInterface<bool> {};

// Each line is made, polled and collected from in turn, interleaved with the other; a state
// that leaked from one session to the other would send the other line's address or its
// next-record request.
TEST_P(TwoSessions, KeepTheirSelectedTerminalAndCollectionFlagsApart) {
    OnThreads threads(GetParam());
    // A session is driven by the thread that makes it: each line is made on its own.
    std::unique_ptr<Line> a, b;
    threads.Run(0, [&] {
        a = std::make_unique<Line>(std::vector<uint8_t>{5, 6});
        AddTrades(a->sim, 6, 2);
        a->Open();
        ASSERT_EQ(a->protocol.GetState(6), 1);
    });
    threads.Run(1, [&] {
        b = std::make_unique<Line>(std::vector<uint8_t>{5, 6});
        AddTrades(b->sim, 5, 2);
        b->Open();
        ASSERT_EQ(b->protocol.GetState(5), 1);
    });
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    int none = -1;
    threads.Run(0, [&] {
        EXPECT_EQ(a->session.SelectedAddress(), 6);
        ASSERT_EQ(a->protocol.ReadTrade(record.get(), none), 1);
        EXPECT_EQ(Hex(a->sim.LastRequest(6)), "69 00");
        EXPECT_FALSE(a->session.ReadStart());
    });
    threads.Run(1, [&] {
        EXPECT_EQ(b->session.SelectedAddress(), 5);
        EXPECT_TRUE(b->session.ReadStart());
        EXPECT_TRUE(b->session.RecollectStart());
        // The other line's first record does not make this one's first request a next one.
        ASSERT_EQ(b->protocol.ReadTrade(record.get(), none), 1);
        EXPECT_EQ(Hex(b->sim.LastRequest(5)), "69 00");
        EXPECT_EQ(b->protocol.GetState(-1), 1);
    });
    threads.Run(0, [&] {
        ASSERT_EQ(a->protocol.ReadTrade(record.get(), none), 1);
        EXPECT_EQ(Hex(a->sim.LastRequest(6)), "69 10");
        EXPECT_EQ(a->protocol.GetState(-1), 1);
        a->protocol.Close();
        a.reset();
    });
    threads.Run(1, [&] {
        b->protocol.Close();
        EXPECT_EQ(b->sim.Addresses(), (std::vector<uint8_t>{5, 5}));
        b.reset();
    });
}

INSTANTIATE_TEST_SUITE_P(OnOneThreadOrTwo, TwoSessions, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OwnThreads" : "OneThread"; });

// A scan's scope marks as silences only the traffic of its own session's link, taken on the
// thread that drives it; another line polling a silent address at the same time sees a fault.
class ScanSilence : public ComTest {
  protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_TRUE(SetTrafficSink(&ScanSilence::Take, this));
    }
    void TearDown() override {
        SetTrafficSink(nullptr, nullptr);
        ComTest::TearDown();
    }
    static void Take(const TrelkonTraceEvent* event, void* context) {
        auto* self = static_cast<ScanSilence*>(context);
        const bool silence = self->traced_.SilenceExpectedHere();
        std::lock_guard lock(self->mutex_);
        const TrafficMeaning m =
            self->decoders_[event->link].Decode(GroupFromEvent(*event, silence));
        self->meanings_[std::this_thread::get_id()].push_back(m.text + (m.fault ? " !" : ""));
    }
    // The meanings of the traffic taken on the calling thread.
    std::vector<std::string> Meanings() {
        std::lock_guard lock(mutex_);
        return meanings_[std::this_thread::get_id()];
    }

    TracedSessions traced_;
    std::mutex mutex_;
    std::map<const void*, TrafficDecoder> decoders_;
    std::map<std::thread::id, std::vector<std::string>> meanings_;
};

TEST_F(ScanSilence, MarksOnlyTheScanningSessionsSilences) {
    // Both lines poll address 9, where no terminal is, twice: the plain line while the other
    // line's scan scope lives, the scanning line inside its scope and after it.
    std::promise<void> scopeOpen, plainDone;
    const auto bounded = [](std::future<void> f) {
        EXPECT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    };
    const auto poll = [&](bool scan) {
        EXPECT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        std::vector<std::string> seen;
        {
            Line line({5});
            const TracedSessions::Entry entry(traced_, line.session);
            line.Open();
            std::optional<ExpectedSilence> scope;
            if (scan) {
                scope.emplace(line.session);
                scopeOpen.set_value();
                bounded(plainDone.get_future());
            } else {
                bounded(scopeOpen.get_future());
            }
            EXPECT_EQ(line.protocol.GetState(9, nullptr, 300), 0);
            scope.reset();
            EXPECT_EQ(line.protocol.GetState(9, nullptr, 300), 0);
            if (!scan)
                plainDone.set_value();
            line.protocol.Close();
            seen = Meanings();
        }
        CoUninitialize();
        return seen;
    };
    auto scanning = std::async(std::launch::async, poll, true);
    auto plain = std::async(std::launch::async, poll, false);
    const std::vector<std::string> scanned = scanning.get(), polled = plain.get();
    // After the link's own row: the first poll listens for an echo, and echo auto's decision
    // is a row of its own; the reply's silence is one row.
    const std::string kNoEcho = "回显判定：无回显（地址字节发出后回显时限内未收到字节）";
    const std::vector<std::string> kScanned{"转换器：地址字节（标记校验） 应答 0x01",
                                            "地址 9",
                                            kNoEcho,
                                            kTrafficSilence,
                                            "地址 9",
                                            "超时：无应答 !"};
    const std::vector<std::string> kPolled{"转换器：地址字节（标记校验） 应答 0x01",
                                           "地址 9",
                                           kNoEcho,
                                           "超时：无应答 !",
                                           "地址 9",
                                           "超时：无应答 !"};
    ASSERT_FALSE(scanned.empty());
    ASSERT_FALSE(polled.empty());
    EXPECT_EQ(std::vector(scanned.begin() + 1, scanned.end()), kScanned);
    EXPECT_EQ(std::vector(polled.begin() + 1, polled.end()), kPolled);
}

}  // namespace
