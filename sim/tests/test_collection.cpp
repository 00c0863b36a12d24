// Collection runs with acknowledgements, lost replies, and re-collection by date range.
#include <gtest/gtest.h>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// The second trade carries two goods entries, which become their own record right after it.
// Terminal 1 therefore holds four records: trade, trade, goods, trade.
class SimCollection : public ::testing::Test {
  protected:
    void SetUp() override {
        sim.line->With(1, [](Terminal& t) {
            t.AddTrade(
                {.cardNumber = 11, .amountCents = 300, .time = {2009, 3, 6, 9, 0, 0}, .serial = 1});
            const GoodsEntry goods[] = {{5, 100}, {6, 250}};
            t.AddTrade({.cardNumber = 22, .time = {2009, 3, 7, 12, 30, 0}, .serial = 2}, goods);
            t.AddTrade({.cardNumber = 33, .time = {2009, 3, 8, 18, 0, 0}, .serial = 3});
        });
        // Every test begins with a successful poll of terminal 1 before any 0x69 or 0x6A frame is
        // sent.
        ASSERT_TRUE(sim.client->Poll(1));
    }

    // Record i as the terminal sends it.
    Frame Record(size_t i) const {
        // at() throws for a record index the terminal does not hold.
        const auto r = sim.State().records.at(i).bytes;
        return Frame{0x69, Bytes(r.begin(), r.end())};
    }
    // Sends 0x69 with one step byte. From these tests: 0x00 starts or resumes without
    // acknowledging, 0x10 acknowledges the record last sent and moves on, and 0x11 ends the run.
    std::optional<Frame> Read(uint8_t step) { return sim.client->Exchange({0x69, {step}}); }
    std::vector<bool> Collected() const {
        std::vector<bool> out;
        for (const auto& r : sim.State().records) {
            out.push_back(r.collected);
        }
        return out;
    }
    // Runs a re-collection over a day range and returns every record it hands out.
    std::vector<Frame> Recollect(const Bytes& fromTo) {
        // The first 0x6A frame carries the six BCD bytes year, month, day for start and then for
        // end; each following 0x10 asks for the next record.
        std::vector<Frame> got;
        auto reply = sim.client->Exchange({0x6A, fromTo});
        while (reply && reply->function == 0x69) {
            got.push_back(*reply);
            reply = sim.client->Exchange({0x6A, {0x10}});
        }
        // A run always ends with EA 01 and is then closed by 0x11, which gets an empty 0x6A reply.
        // These EXPECTs record a failure without stopping the loop of callers.
        EXPECT_EQ(reply, (Frame{0xEA, {0x01}}));
        EXPECT_EQ(sim.client->Exchange({0x6A, {0x11}}), (Frame{0x6A, {}}));
        return got;
    }

    ConverterLine sim;
    // The answer when no record is left to hand out.
    const Frame kNone{0xE9, {0x01}};
};

}  // namespace

TEST_F(SimCollection, RecordsCarryTheirFieldsAndChecksum) {
    const Frame first = Record(0);
    // 0x0B is card 11, 01 2C is 300 cents, 09 03 06 09 00 00 is the BCD time, and the last two
    // bytes are serial 1, big-endian.
    EXPECT_EQ(first.data, (Bytes{0x01, 0x00, 0x00, 0x00, 0x0B, 0x01, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x00, 0x00,
                                 0x09, 0x03, 0x06, 0x09, 0x00, 0x00, 0x55, 0x00, 0x01}));
    // The goods record follows its trade: entries, then 0xFF padding, checksum, the serial.
    const Frame goods = Record(2);
    // Each entry is a goods byte followed by a two-byte big-endian amount: 05 00 64 is goods 5 for
    // 100, and 06 00 FA is goods 6 for 250.
    EXPECT_EQ(Bytes(goods.data.begin(), goods.data.begin() + 8),
              (Bytes{0x87, 0x05, 0x00, 0x64, 0x06, 0x00, 0xFA, 0xFF}));
    // The checksum is the low byte of the sum of bytes 0 through 23.
    unsigned sum = 0;
    for (size_t i = 0; i < 24; ++i) {
        sum += goods.data[i];
    }
    EXPECT_EQ(goods.data[24], static_cast<uint8_t>(sum));
    EXPECT_EQ(goods.data[25], 0x00);
    EXPECT_EQ(goods.data[26], 0x02);
}

TEST_F(SimCollection, EachStepAcknowledgesTheRecordBeforeIt) {
    EXPECT_EQ(Read(0x00), Record(0));
    // Handing out record 0 does not mark it collected; only the next 0x10 does.
    EXPECT_EQ(Collected(), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Read(0x10), Record(1));
    EXPECT_EQ(Collected(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(Read(0x10), Record(2));
    EXPECT_EQ(Read(0x10), Record(3));
    // This 0x10 acknowledges record 3 and finds nothing after it.
    EXPECT_EQ(Read(0x10), kNone);
    EXPECT_EQ(Collected(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(Read(0x11), (Frame{0x69, {}}));
    ASSERT_TRUE(sim.client->Poll(1));
    // Every record was acknowledged, so a run started with 0x00 finds none.
    EXPECT_EQ(Read(0x00), kNone) << "a new run finds nothing left";
}

TEST_F(SimCollection, EndingARunLeavesItsLastRecordForTheNextRun) {
    EXPECT_EQ(Read(0x00), Record(0));
    EXPECT_EQ(Read(0x10), Record(1));
    // Ending with 0x11 leaves record 1 unacknowledged.
    EXPECT_EQ(Read(0x11), (Frame{0x69, {}}));
    EXPECT_EQ(Collected(), (std::vector<bool>{true, false, false, false}));
    ASSERT_TRUE(sim.client->Poll(1));
    EXPECT_EQ(Read(0x00), Record(1));
}

TEST_F(SimCollection, ALostReplyIsAcknowledgedByTheNextStepAndOnlyReCollectionReturnsIt) {
    EXPECT_EQ(Read(0x00), Record(0));
    // The Silence rule drops one 0x69 reply; the request itself is still carried out.
    sim.line->AddFault(1, Rule(0x69, FaultKind::Silence));
    EXPECT_FALSE(sim.client->Exchange({0x69, {0x10}}, milliseconds(500)))
        << "the reply carrying record 1 is lost";
    // The console carries on with 0x10: record 1 counts as taken although it never arrived.
    EXPECT_EQ(Read(0x10), Record(2));
    EXPECT_EQ(Read(0x10), Record(3));
    EXPECT_EQ(Read(0x10), kNone);
    EXPECT_EQ(Collected(), (std::vector<bool>{true, true, true, true}));

    ASSERT_TRUE(sim.client->Poll(1));
    // A range covering all three trade days returns all four records, including the one whose
    // reply was lost.
    EXPECT_EQ(Recollect({0x09, 0x03, 0x06, 0x09, 0x03, 0x08}),
              (std::vector<Frame>{Record(0), Record(1), Record(2), Record(3)}));
}

TEST_F(SimCollection, StartingAfreshAfterALostReplySendsTheRecordAgain) {
    EXPECT_EQ(Read(0x00), Record(0));
    sim.line->AddFault(1, Rule(0x69, FaultKind::Silence));
    // The lost reply handed out record 1 but did not acknowledge it.
    EXPECT_FALSE(sim.client->Exchange({0x69, {0x10}}, milliseconds(500)));
    ASSERT_TRUE(sim.client->Poll(1));
    EXPECT_EQ(Read(0x00), Record(1)) << "0x00 does not acknowledge";
}

TEST_F(SimCollection, ReCollectionReturnsTheRecordsOfTheDayRange) {
    struct Range {
        Bytes fromTo;
        std::vector<size_t> records;
    };
    const Range ranges[] = {
        {{0x09, 0x03, 0x07, 0x09, 0x03, 0x07}, {1, 2}},  // the goods record goes with its trade
        {{0x09, 0x03, 0x06, 0x09, 0x03, 0x08}, {0, 1, 2, 3}},
        {{0x08, 0x12, 0x31, 0x09, 0x03, 0x06}, {0}},
        {{0x09, 0x03, 0x08, 0x09, 0x12, 0x31}, {3}},
        {{0x09, 0x03, 0x09, 0x09, 0x03, 0x09}, {}},
        {{0x09, 0x03, 0x08, 0x09, 0x03, 0x06}, {}},  // start after end
    };
    for (const auto& range : ranges) {
        std::vector<Frame> want;
        for (size_t i : range.records) {
            want.push_back(Record(i));
        }
        EXPECT_EQ(Recollect(range.fromTo), want) << ::testing::PrintToString(range.fromTo);
    }
    EXPECT_EQ(Collected(), (std::vector<bool>{false, false, false, false}))
        << "re-collection changes nothing";
    // 0x11 closed the last run, so a 0x10 has no run to continue and gets EA 01.
    EXPECT_EQ(sim.client->Exchange({0x6A, {0x10}}), (Frame{0xEA, {0x01}})) << "no run after 0x11";
}

TEST_F(SimCollection, ReCollectionIgnoresTheCollectedFlag) {
    // Reads with 0x10 until kNone, which acknowledges every record.
    while (Read(0x10) != kNone) {
    }
    ASSERT_EQ(Collected(), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(Recollect({0x09, 0x03, 0x08, 0x09, 0x03, 0x08}), (std::vector<Frame>{Record(3)}));
}
