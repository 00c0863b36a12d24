/*
 * Pins the frame codec and the streaming parser in three steps: Crc8 and EncodeFrame against fixed
 * byte vectors, DecodeFrame's checks on a whole buffer, and FrameParser's byte-by-byte handling of
 * pauses, overlong frames and bad checksums. The EncodeFrame expectations show the wire layout:
 * function byte, data length, data, then one checksum byte. The parser tests give every byte an
 * explicit timestamp, so the inter-frame gap is driven by the test and not by the real clock.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/crc8.h"
#include "sim/frame.h"
#include "sim/frame_parser.h"

using namespace vktm::sim;
using Bytes = std::vector<uint8_t>;

// Each EncodeFrame case checks the checksum over a whole frame, including the one with no data and
// function 0.
TEST(SimCrc8, MatchesTheKnownValues) {
    const std::string digits = "123456789";
    EXPECT_EQ(Crc8(Bytes(digits.begin(), digits.end())), 0x0B);
    EXPECT_EQ(EncodeFrame({0x01, {}}), (Bytes{0x01, 0x00, 0xEA}));
    EXPECT_EQ(EncodeFrame({0x10, {0x00, 0x05}}), (Bytes{0x10, 0x02, 0x00, 0x05, 0x55}));
    EXPECT_EQ(EncodeFrame({0x00, {}}), (Bytes{0x00, 0x00, 0xFF}));
}

// DecodeFrame needs the length byte to match the data count and the checksum to match: 0x54
// differs in the last bit, length 3 claims a byte that is not there, and two bytes have no
// checksum at all. `f` is only checked after the success.
TEST(SimFrameDecode, RejectsWrongLengthAndChecksum) {
    Frame f;
    EXPECT_TRUE(DecodeFrame({0x10, 0x02, 0x00, 0x05, 0x55}, f));
    EXPECT_EQ(f, (Frame{0x10, {0x00, 0x05}}));
    EXPECT_FALSE(DecodeFrame({0x10, 0x02, 0x00, 0x05, 0x54}, f));
    EXPECT_FALSE(DecodeFrame({0x10, 0x03, 0x00, 0x05, 0x55}, f));
    EXPECT_FALSE(DecodeFrame({0x10, 0x02}, f));
}

namespace {

// Every byte gets the same timestamp; only bytes on which Push reports a result add an outcome, so
// bytes in the middle of a frame add nothing.
std::vector<FrameParser::Outcome> Feed(FrameParser& p, const Bytes& bytes, Clock::time_point at) {
    std::vector<FrameParser::Outcome> out;
    for (uint8_t b : bytes) {
        if (auto r = p.Push(b, at)) {
            out.push_back(r->outcome);
        }
    }
    return out;
}

using O = FrameParser::Outcome;

}  // namespace

// Parser with a 128-byte data limit and a 20 ms gap. Three bytes of a frame that claims 5 data
// bytes stay pending; 50 ms later, beyond the gap, the first new byte makes the parser report
// Incomplete for the old bytes and start over, so the new frame is decoded whole.
TEST(SimFrameParser, APauseDropsAPartialFrameSoTheNextOneIsTaken) {
    FrameParser p(128, std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    EXPECT_TRUE(Feed(p, {0x62, 0x05, 0x01}, t0).empty());
    const auto later = t0 + std::chrono::milliseconds(50);
    EXPECT_EQ(Feed(p, EncodeFrame({0x62, {}}), later), (std::vector<O>{O::Incomplete, O::Frame}));
}

// 129 data bytes exceed the 128 limit: TooLong is reported once, then bytes are skipped until a 20
// ms pause, so a frame at the same instant is lost and one 50 ms later is taken.
TEST(SimFrameParser, SkipsAnOverlongFrameUntilTheLineIsQuiet) {
    FrameParser p(128, std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    Bytes longFrame = EncodeFrame({0x5D, Bytes(129, 0x11)});
    EXPECT_EQ(Feed(p, longFrame, t0), (std::vector<O>{O::TooLong}));
    // Right behind it, inside the gap, a good frame is still part of the skipped bytes.
    EXPECT_TRUE(Feed(p, EncodeFrame({0x62, {}}), t0).empty());
    EXPECT_EQ(Feed(p, EncodeFrame({0x62, {}}), t0 + std::chrono::milliseconds(50)),
              (std::vector<O>{O::Frame}));
}

// After a bad checksum the parser starts on the very next byte, so a good frame right behind it is
// decoded without any pause.
TEST(SimFrameParser, ReportsABadChecksumAndCarriesOn) {
    FrameParser p(128, std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    Bytes bad = EncodeFrame({0x62, {}});
    bad.back() ^= 0x01;
    Bytes both = bad;
    const Bytes good = EncodeFrame({0x77, {}});
    both.insert(both.end(), good.begin(), good.end());
    EXPECT_EQ(Feed(p, both, t0), (std::vector<O>{O::BadChecksum, O::Frame}));
}
