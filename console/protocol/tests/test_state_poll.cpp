// The state poll: selecting a terminal by address, its error report, and the process-wide
// last polled address.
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

TEST_F(StatePoll, MinusOnePollsTheLastExplicitAddressAgain) {
    ASSERT_EQ(protocol->GetState(6), 1);
    EXPECT_EQ(protocol->GetState(-1), 1);
    EXPECT_EQ(sim.Addresses(), (std::vector<uint8_t>{5, 6, 6}));
    // Commands go to the terminal the poll selected.
    USHORT version = 0;
    ASSERT_EQ(protocol->GetVersion(version), 1);
    EXPECT_EQ(sim.RequestCount(6), 1u);
    EXPECT_EQ(sim.RequestCount(5), 0u);
}

TEST_F(StatePoll, AddressSurvivesClosingAndAnotherProtocolObject) {
    ASSERT_EQ(protocol->GetState(6), 1);
    protocol->Close();
    CTerminalProtocol other;
    sim.Open(other);
    EXPECT_EQ(other.GetState(-1), 1);
    other.Close();
    EXPECT_EQ(sim.Addresses().back(), 6);
}

TEST_F(StatePoll, ReplyFromAnotherTerminalGivesZeroButFillsTheError) {
    SetErrors(5, 0x02, 0x6D);
    sim.line->AddFault(5, Rule(kStatePoll, FaultKind::WrongEcho, 1, 6));
    TerminalError error;
    EXPECT_EQ(protocol->GetState(5, &error), 0);
    EXPECT_EQ(error.errorCode, 0x02);
    EXPECT_EQ(error.requestCode, 0x6D);
}

TEST_F(StatePoll, ReplyWithAnotherCodeGivesZeroAndLeavesTheErrorAlone) {
    SetErrors(5, 0x02, 0x6D);
    sim.line->AddFault(5, Rule(kStatePoll, FaultKind::WrongFunction, 1, 0x62));
    TerminalError error{0xAA, 0xBB};
    EXPECT_EQ(protocol->GetState(5, &error), 0);
    EXPECT_EQ(error.errorCode, 0xAA);
    EXPECT_EQ(error.requestCode, 0xBB);
}

TEST_F(StatePoll, UnknownAddressGivesZeroWithinTheTimeout) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(protocol->GetState(9), 0);
    EXPECT_LT(
        std::chrono::steady_clock::now() - start,
        std::chrono::milliseconds(CTerminalProtocol::kStateTimeout) + std::chrono::seconds(10));
}

}  // namespace
