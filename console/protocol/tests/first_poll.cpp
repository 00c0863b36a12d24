// GetState(-1) in a process that has not polled an explicit address yet. It runs as its own
// program because the last polled address is process-wide.
#include "sim_line.h"

namespace {

class FirstPoll : public ComTest {};

TEST_F(FirstPoll, MinusOneBeforeAnyAddressPollsFFThenTheExplicitOne) {
    SimLine sim({5, 0xFF});
    CTerminalProtocol protocol;
    sim.Open(protocol);
    EXPECT_EQ(protocol.GetState(-1), 1);  // terminal 0xFF answers the address byte 0xFF
    ASSERT_EQ(protocol.GetState(5), 1);
    EXPECT_EQ(protocol.GetState(-1), 1);
    protocol.Close();
    EXPECT_EQ(sim.Addresses(), (std::vector<uint8_t>{0xFF, 5, 5}));
}

}  // namespace
