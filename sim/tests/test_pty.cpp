// The line behind a pseudo-terminal, driven the way a serial port is.
#include <gtest/gtest.h>

#include "pty_client.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"

using namespace simtest;
using namespace vktm::sim;

namespace {

// Terminals 3 and 4 on a line shared with a PtyEndpoint; members are destroyed in reverse order,
// so the endpoint goes before the line it uses.
struct PtyLine {
    PtyLine() {
        LineConfig config;
        config.addresses = {3, 4};
        line = std::make_shared<Line>(config);
        pty = std::make_unique<PtyEndpoint>(line);
    }
    std::shared_ptr<Line> line;
    std::unique_ptr<PtyEndpoint> pty;
};

}  // namespace

// Poll sends the address byte with mark parity and selects 4; 0x74 with 00 00 01 00 sets task
// number 256 on terminal 4 only.
TEST(SimPty, MarkParitySelectsAndSpaceParityCarriesFrames) {
    PtyLine sim;
    PtyClient c(sim.pty->SlavePath());
    EXPECT_EQ(c.Poll(4), (Frame{0x61, {0x04, 0x00, 0x00}}));
    EXPECT_EQ(c.Exchange({0x74, {0x00, 0x00, 0x01, 0x00}}), (Frame{0x74, {}}));
    EXPECT_EQ(sim.line->Snapshot(4).taskNumber, 256u);
    EXPECT_FALSE(sim.line->Snapshot(3).taskNumber);

    // The same byte value with space parity is a frame byte, not an address.
    ASSERT_TRUE(c.SetParity(false));
    // 0x03 with space parity is one byte of an unfinished frame: it does not select terminal 3 and
    // is dropped after the gap.
    ASSERT_TRUE(c.WriteRaw({0x03}));
    EXPECT_TRUE(c.Silent());
    EXPECT_EQ(c.Exchange({0x73, {}}), (Frame{0x73, {0x00, 0x00, 0x01, 0x00}}))
        << "4 still selected";
}

// Each round opens the slave, polls and closes it; the endpoint must keep serving after every
// close, three times over.
TEST(SimPty, TheSlaveCanBeClosedAndOpenedAgain) {
    PtyLine sim;
    for (int round = 0; round < 3; ++round) {
        PtyClient c(sim.pty->SlavePath());
        const auto state = c.Poll(3);
        ASSERT_TRUE(state) << "round " << round;
        EXPECT_EQ(state->data.at(0), 0x03);
        EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x03, 0x00}}));
    }
}

TEST(SimPty, FaultsApplyAsOnTheConverter) {
    PtyLine sim;
    // A brace-initialised rule: function kStatePoll, the fault's kind and arg, count 1, so only
    // the first poll's reply has a bad checksum and Poll returns nothing for it.
    sim.line->AddFault(3, {kStatePoll, Fault{FaultKind::BadChecksum, std::nullopt}, 1});
    PtyClient c(sim.pty->SlavePath());
    EXPECT_FALSE(c.Poll(3));
    EXPECT_TRUE(c.Poll(3));
}
