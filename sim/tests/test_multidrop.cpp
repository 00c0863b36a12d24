// Several terminals on one line: address bytes select, only the selected one answers.
#include <gtest/gtest.h>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// Terminals 5 and 7 get different hardware versions, so the version reply shows which one
// answered: data 01 05 or 01 07. ConverterLine is returned by value and so must be movable.
ConverterLine TwoTerminals() {
    LineConfig config;
    config.addresses = {5, 7};
    ConverterLine sim(config);
    sim.line->With(5, [](Terminal& t) { t.State().hardwareVersion = 0x0105; });
    sim.line->With(7, [](Terminal& t) { t.State().hardwareVersion = 0x0107; });
    return sim;
}

}  // namespace

// A poll selects a terminal and the selection holds over later frames until the next address byte.
// The logs hold only carried-out requests: one version request for 5, two for 7, the polls not
// counted.
TEST(SimMultiDrop, OnlyTheSelectedTerminalAnswers) {
    ConverterLine sim = TwoTerminals();
    auto& c = *sim.client;
    EXPECT_EQ(c.Poll(5), (Frame{0x61, {0x05, 0x00, 0x00}}));
    EXPECT_TRUE(c.Silent(milliseconds(100))) << "one state reply only";
    EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x01, 0x05}}));
    EXPECT_TRUE(c.Silent(milliseconds(100)));

    EXPECT_EQ(c.Poll(7), (Frame{0x61, {0x07, 0x00, 0x00}}));
    EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x01, 0x07}}));
    EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x01, 0x07}})) << "the selection lasts";

    EXPECT_EQ(sim.line->Snapshot(5).log.size(), 1u);
    EXPECT_EQ(sim.line->Snapshot(7).log.size(), 2u);
}

// No terminal has address 9: nobody answers, and terminal 5 is deselected too, so the next version
// request also times out and 5's log stays empty.
TEST(SimMultiDrop, AnAddressWithoutATerminalDeselectsEveryone) {
    ConverterLine sim = TwoTerminals();
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(5));
    EXPECT_FALSE(c.Poll(9, milliseconds(300)));
    EXPECT_FALSE(c.Exchange({0x62, {}}, milliseconds(300)));
    EXPECT_TRUE(sim.line->Snapshot(5).log.empty());
}

// 0x07 equals terminal 7's address, but sent as a frame byte it neither selects 7 nor deselects 5.
TEST(SimMultiDrop, AnAddressValueSentAsFrameByteSelectsNobody) {
    ConverterLine sim = TwoTerminals();
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(5));
    ASSERT_TRUE(c.SendFrameBytes({0x07}));  // space parity: part of a frame, not an address
    EXPECT_TRUE(c.Silent());
    // After the frame gap the partial byte is dropped and terminal 5 is still selected.
    EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x01, 0x05}}));
}

// While 5 is selected three malformed inputs arrive: a frame with a wrong checksum, 129 data
// bytes, and a header whose checksum never comes; each is dropped without an answer.
TEST(SimMultiDrop, FramesWithBadChecksumOrLengthAreIgnored) {
    ConverterLine sim = TwoTerminals();
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(5));
    Bytes bad = EncodeFrame({0x74, {0, 0, 0, 1}});
    bad.back() ^= 0x01;
    ASSERT_TRUE(c.SendFrameBytes(bad));
    EXPECT_TRUE(c.Silent());
    ASSERT_TRUE(c.SendFrame({0x5D, Bytes(129, 0)}));  // more than a terminal can take
    EXPECT_TRUE(c.Silent());
    ASSERT_TRUE(c.SendFrameBytes({0x62, 0x00}));  // checksum never comes
    EXPECT_TRUE(c.Silent());

    // An empty log and no task number prove the 0x74 request with the broken checksum was not
    // carried out.
    const auto s = sim.line->Snapshot(5);
    EXPECT_TRUE(s.log.empty());
    EXPECT_FALSE(s.taskNumber);
    EXPECT_EQ(c.Poll(5), (Frame{0x61, {0x05, 0x00, 0x00}})) << "ignored frames set no error";
}
