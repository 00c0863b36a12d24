// The state poll: selecting a terminal by address, its error report, and the session's last
// polled address.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "sim_line.h"

namespace {

using vktm::sim::FaultKind;
using vktm::sim::kStatePoll;
using vktm::sim::Terminal;

class StatePoll : public ProtocolOnSim {
  protected:
    StatePoll() : ProtocolOnSim({5, 6}) {}

    void SetErrors(uint8_t address, uint8_t error, uint8_t request) {
        sim.line->With(address, [&](Terminal& t) {
            t.State().errorCode = error;
            t.State().requestCode = request;
        });
    }
};

TEST_F(StatePoll, ReportsTheTerminalsErrorAndRequestCode) {
    SetErrors(6, 0x04, 0x75);
    TerminalError error;
    EXPECT_EQ(protocol->GetState(6, &error), 1);
    EXPECT_EQ(error.errorCode, 0x04);
    EXPECT_EQ(error.requestCode, 0x75);
    EXPECT_EQ(sim.Addresses().back(), 6);
}

// -1 polls the address the session polled last, 0xFF before any; the commands after it go
// to the terminal polled. Each case on a fresh session.
TEST_F(StatePoll, MinusOnePollsTheLastExplicitAddress) {
    struct Case {
        const char* name;
        std::vector<LONG> polls;
        std::vector<uint8_t> addressBytes;
        uint8_t commanded;
    };
    const Case cases[] = {
        {"before any explicit address", {-1}, {0xFF}, 0xFF},
        {"after an explicit one", {6, -1}, {6, 6}, 6},
        {"after one that followed the first", {-1, 5, -1}, {0xFF, 5, 5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimLine line({5, 6, 0xFF});
        CTerminalProtocol fresh;
        line.Open(fresh);
        for (LONG address : c.polls)
            EXPECT_EQ(fresh.GetState(address), 1);
        USHORT version = 0;
        ASSERT_EQ(fresh.GetVersion(version), 1);
        fresh.Close();
        EXPECT_EQ(line.Addresses(), c.addressBytes);
        for (uint8_t address : {5, 6, 0xFF})
            EXPECT_EQ(line.RequestCount(address), address == c.commanded ? 1u : 0u) << +address;
    }
}

TEST_F(StatePoll, AddressSurvivesClosingAndAnotherProtocolObject) {
    ASSERT_EQ(protocol->GetState(6), 1);
    protocol->Close();
    CTerminalProtocol other(protocol->Session());
    sim.Open(other);
    EXPECT_EQ(other.GetState(-1), 1);
    other.Close();
    EXPECT_EQ(sim.Addresses().back(), 6);
}

// A reply that is not the polled terminal's state gives 0. One from another terminal still
// carries a state, which fills the error; one under another code carries none.
// A state reply with another terminal's address answers no poll of ours; a frame of another
// function code ahead of the state reply is passed over for the reply behind it.
TEST_F(StatePoll, ForeignReplyGivesZeroAndAStrayFrameIsPassedOver) {
    struct Case {
        const char* name;
        FaultKind fault;
        int arg;
        int result;
        TerminalError expected;
    };
    const Case cases[] = {
        {"another terminal's address", FaultKind::WrongEcho, 6, 0, {0x02, 0x6D}},
        {"another function code first", FaultKind::WrongFunction, 0x62, 1, {0x02, 0x6D}},
    };
    SetErrors(5, 0x02, 0x6D);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.line->AddFault(5, Rule(kStatePoll, c.fault, 1, c.arg));
        TerminalError error{0xAA, 0xBB};
        EXPECT_EQ(protocol->GetState(5, &error), c.result);
        EXPECT_EQ(error.errorCode, c.expected.errorCode);
        EXPECT_EQ(error.requestCode, c.expected.requestCode);
    }
}

// Nobody answers address 9: the poll waits its whole time-out, and not much longer. A
// watchdog drops the connection at the upper bound, so that a poll without a deadline fails
// here instead of hanging the run.
TEST_F(StatePoll, UnknownAddressGivesZeroAfterItsTimeout) {
    using std::chrono::milliseconds;
    const milliseconds timeout(CTerminalProtocol::kStateTimeout);
    const milliseconds bound = timeout + milliseconds(1500);
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, dropped = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!ended.wait_for(lock, bound, [&] { return done; })) {
            dropped = true;
            sim.converter->DropConnection();
        }
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = protocol->GetState(9);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    watchdog.join();
    EXPECT_EQ(result, 0);
    EXPECT_GE(elapsed, timeout);
    EXPECT_FALSE(dropped) << "the poll had not ended " << bound.count() << " ms after it began";
}

}  // namespace
