// Every fault kind as the console would see it on the wire.
#include <gtest/gtest.h>

#include "sim_fixture.h"

using namespace simtest;

namespace {

const Frame kVersion{0x62, {0x03, 0x00}};
const Bytes kGood = EncodeFrame(kVersion);

// One row of the parameterised wire test: the fault to inject and the exact bytes the client must
// then read. `arg` goes straight into Rule: the cases use it as the 400 ms delay for Late, the
// function code sent first for WrongFunction and the number of bytes cut for ShortFrame.
struct WireCase {
    const char* name;
    FaultKind kind;
    std::optional<int> arg;
    Bytes expected;  // the raw bytes the request gets
};

// gtest calls PrintTo to show a parameter in failure messages; printing only the name keeps the
// expected byte vector out of the output.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

// EncodeFrame puts the checksum last, so XOR with 0xFF changes every bit of it while length and
// data stay intact and only the checksum check can fail.
Bytes WithBadChecksum() {
    Bytes b = kGood;
    b.back() ^= 0xFF;
    return b;
}

// For Silence the expected vector is empty, so the test reads nothing and relies on Silent() to
// prove no byte arrives. WrongFunctionFirst expects a whole frame with code 0x55 and the same
// data, then the good reply. LongFrame expects the version data followed by 59 zero bytes, framed
// with a correct length and checksum.
const WireCase kWireCases[] = {
    {"Silence", FaultKind::Silence, std::nullopt, {}},
    {"Late", FaultKind::Late, 400, kGood},
    {"BadChecksum", FaultKind::BadChecksum, std::nullopt, WithBadChecksum()},
    {"WrongFunctionFirst", FaultKind::WrongFunction, 0x55,
     Concat(EncodeFrame({0x55, {0x03, 0x00}}), kGood)},
    {"ShortFrame", FaultKind::ShortFrame, 2, Bytes(kGood.begin(), kGood.end() - 2)},
    {"LongFrame", FaultKind::LongFrame, std::nullopt,
     EncodeFrame({0x62, Concat({0x03, 0x00}, Bytes(59, 0))})},
};

// Empty fixture; each TEST_P instance gets its WireCase through GetParam().
class SimWireFault : public ::testing::TestWithParam<WireCase> {};

}  // namespace

// Poll selects terminal 1, a one-hit rule for 0x62 is added, one request goes out and exactly the
// expected number of bytes is read within 3 s. The remaining checks prove nothing extra follows,
// the terminal still carried the request out, and a second request gets the plain reply because
// the single hit is used up.
TEST_P(SimWireFault, ShowsOnTheWireOnceAndThenTheTerminalAnswersNormally) {
    const WireCase& c = GetParam();
    ConverterLine sim;
    ASSERT_TRUE(sim.client->Poll(1));
    // The third Rule argument is the hit count; with 1 only the next 0x62 reply is faulted.
    sim.line->AddFault(1, Rule(0x62, c.kind, 1, c.arg));

    // Taken before sending so the Late check covers the whole round trip: at least 400 ms, the arg
    // of that case.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(sim.client->SendFrame({0x62, {}}));
    EXPECT_EQ(sim.client->Read(c.expected.size(), milliseconds(3000)), c.expected);
    if (c.kind == FaultKind::Late) {
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(400));
    }
    EXPECT_TRUE(sim.client->Silent(milliseconds(200))) << "nothing more follows";
    EXPECT_EQ(sim.line->Snapshot(1).requestCode, 0x62) << "the request itself was carried out";
    EXPECT_EQ(sim.client->Exchange({0x62, {}}), kVersion);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimWireFault, ::testing::ValuesIn(kWireCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two WrongEcho rules for the state poll are used in the order they were added: the first, without
// an arg, turns address 1 into 0x02 in the reply, the second puts its arg 9 there instead. With no
// count given, each is used up after one hit, so the third poll is clean.
TEST(SimFault, WrongEchoChangesTheStateReplysAddressAndABlocksOffset) {
    ConverterLine sim;
    sim.line->AddFault(1, Rule(kStatePoll, FaultKind::WrongEcho));
    sim.line->AddFault(1, Rule(kStatePoll, FaultKind::WrongEcho, 1, 9));
    EXPECT_EQ(sim.client->Poll(1), (Frame{0x61, {0x02, 0x00, 0x00}}));
    EXPECT_EQ(sim.client->Poll(1), (Frame{0x61, {0x09, 0x00, 0x00}}));
    EXPECT_EQ(sim.client->Poll(1), (Frame{0x61, {0x01, 0x00, 0x00}}));

    // For 0x3B the altered echo is the 4-byte little-endian offset at the start of the reply data,
    // while the function code stays 0x3B; the request asks for offset 0 with 124 bytes of 0x5A.
    sim.line->AddFault(1, Rule(0x3B, FaultKind::WrongEcho));
    const auto reply = sim.client->Exchange({0x3B, Concat(LE32(0), Bytes(124, 0x5A))});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->function, 0x3B);
    EXPECT_NE(Bytes(reply->data.begin(), reply->data.begin() + 4), LE32(0));
}

// The request with data 00 00 00 07 is carried out (task number 7) before the converter closes the
// TCP connection instead of answering. A new client can still connect, its state reply has 0x74 as
// third data byte, and the converter counts two connections.
TEST(SimFault, ADroppedConnectionClosesTheDataPortAfterTheRequestWasCarriedOut) {
    ConverterLine sim;
    ASSERT_TRUE(sim.client->Poll(1));
    sim.line->AddFault(1, Rule(0x74, FaultKind::DropConnection));
    ASSERT_TRUE(sim.client->SendFrame({0x74, {0x00, 0x00, 0x00, 0x07}}));
    EXPECT_TRUE(sim.client->Closed(milliseconds(5000)));
    EXPECT_EQ(sim.State().taskNumber, 7u);

    ConverterClient again(sim.converter->Ip(), sim.converter->TcpPort());
    EXPECT_EQ(again.Poll(1), (Frame{0x61, {0x01, 0x00, 0x74}}));
    EXPECT_EQ(sim.converter->Connections(), 2);
}

// PPR3 is answered with 0x01; with SetConverterUnanswered(1) the PPR4 gets no answer within 300
// ms. A raw 0x01 still selects terminal 1, and only after an answered PPR4 does MarkParity() turn
// false, so the unanswered command changed nothing.
TEST(SimFault, AnUnansweredConverterCommandLeavesTheParityAsItWas) {
    ConverterLine sim;
    auto& c = *sim.client;
    ASSERT_EQ(c.Command("PPR3"), 0x01);
    sim.line->SetConverterUnanswered(1);
    EXPECT_FALSE(c.Command("PPR4", milliseconds(300)));
    // Still mark parity: the next byte is an address byte and the terminal answers it.
    ASSERT_TRUE(c.SendRaw({0x01}));
    EXPECT_EQ(c.ReadFrame(), (Frame{0x61, {0x01, 0x00, 0x00}}));
    EXPECT_EQ(c.Command("PPR4"), 0x01);
    EXPECT_FALSE(sim.converter->MarkParity());
}

// Builds the line and endpoint by hand instead of through ConverterLine; the third OnFreeLoopback
// argument, 0xFE, is the byte a known converter command is answered with.
TEST(SimFault, TheConverterAnswersWithItsConfiguredByte) {
    auto line = std::make_shared<Line>();
    auto converter = ConverterEndpoint::OnFreeLoopback(line, 0, 0xFE);
    ConverterClient c(converter->Ip(), converter->TcpPort());
    EXPECT_EQ(c.Command("PPR3"), 0xFE);
    EXPECT_FALSE(c.Command("PPR9", milliseconds(200))) << "unknown commands get no answer";
}

// Count 2: a request with another function (0x77) passes untouched and uses no hit, the next two
// 0x62 replies carry bad checksums so Exchange returns nothing, and the third is the plain version
// reply.
TEST(SimFault, ARuleHitsOnlyItsCommandAndOnlyAsOftenAsAsked) {
    ConverterLine sim;
    ASSERT_TRUE(sim.client->Poll(1));
    sim.line->AddFault(1, Rule(0x62, FaultKind::BadChecksum, 2));
    EXPECT_EQ(sim.client->Exchange({0x77, {}})->function, 0x77);
    EXPECT_FALSE(sim.client->Exchange({0x62, {}}));
    EXPECT_FALSE(sim.client->Exchange({0x62, {}}));
    EXPECT_EQ(sim.client->Exchange({0x62, {}}), kVersion);
}

namespace {

// The raw answers to `n` version requests under random faults.
std::vector<Bytes> RandomRun(uint64_t seed, double rate, int n) {
    // The seed fixes the line's random fault choices, so two runs with equal arguments must give
    // equal byte streams.
    LineConfig config;
    config.seed = seed;
    ConverterLine sim(config);
    // Each of these three kinds still sends whole frames with a correct length byte, which the
    // reading loop relies on to find where a reply ends; rate 1.0 faults every reply in the test
    // below.
    sim.line->SetRandomFaults(
        {rate, {FaultKind::BadChecksum, FaultKind::WrongFunction, FaultKind::LongFrame}});
    std::vector<Bytes> out;
    sim.client->SendAddress(1);
    // Six bytes is an encoded state reply: function, length, three data bytes, checksum. It is
    // read raw because it may be faulty too.
    sim.client->Read(6, milliseconds(3000));  // the state reply, faulty or not
    for (int i = 0; i < n; ++i) {
        sim.client->SendFrame({0x62, {}});
        Bytes got = sim.client->Read(2, milliseconds(3000));
        if (got.size() == 2) {
            // got[1] is the length byte, so length data bytes plus the checksum follow; for the
            // version reply that is 2 + 1 = 3 more, 5 in all.
            const Bytes rest = sim.client->Read(got[1] + 1u, milliseconds(3000));
            got.insert(got.end(), rest.begin(), rest.end());
            // WrongFunction sends a frame with the other code and then the real answer, read here
            // as one more kGood-sized block.
            if (got[0] != 0x62) {  // a wrong code comes first, then the real answer
                const Bytes real = sim.client->Read(kGood.size(), milliseconds(3000));
                got.insert(got.end(), real.begin(), real.end());
            }
        }
        // A reply that gave fewer than 2 bytes within 3 s is stored as it is, which never equals
        // kGood.
        out.push_back(got);
    }
    return out;
}

}  // namespace

// Same seed, same run. With rate 0.5 over 24 requests at least one reply is good and at least one
// faulty; with rate 1.0 none of the five is good.
TEST(SimFault, RandomFaultsFollowTheSeed) {
    const auto a = RandomRun(42, 0.5, 24);
    EXPECT_EQ(a, RandomRun(42, 0.5, 24));
    EXPECT_GT(std::count(a.begin(), a.end(), kGood), 0);
    EXPECT_LT(std::count(a.begin(), a.end(), kGood), 24);
    const auto all = RandomRun(7, 1.0, 5);
    EXPECT_EQ(std::count(all.begin(), all.end(), kGood), 0);
}

// A byte on the line is 11 bit times: start bit, 8 data bits, parity and stop. At 1200 baud that
// is 11 / 1200 s, about 9.17 ms.
TEST(SimPacing, BytesTakeElevenBitTimesEach) {
    LineConfig config;
    config.baud = 1200;  // 9.2 ms a byte
    ConverterLine sim(config);
    // One trade gives the 0x69 request a record to return; its reply has 27 data bytes.
    sim.line->With(1, [](Terminal& t) { t.AddTrade({.time = {2009, 3, 7, 0, 0, 0}}); });
    ASSERT_TRUE(sim.client->Poll(1));
    const auto sent = std::chrono::steady_clock::now();
    const auto reply = sim.client->Exchange({0x69, {0x00}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data.size(), 27u);
    // Four request bytes in, thirty reply bytes out.
    EXPECT_GE(std::chrono::steady_clock::now() - sent,
              std::chrono::microseconds(34 * 11 * 1'000'000 / 1200));
}
