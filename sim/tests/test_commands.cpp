// Every command's request frames and the replies (or refusals) they get on the wire.
#include <gtest/gtest.h>

#include <functional>

#include "sim/error_codes.h"
#include "sim_fixture.h"

using namespace simtest;
namespace err = vktm::sim::error;

namespace {

// A case with no `reply` is a refused request and must leave `error` in the next state poll.
// `setup` runs on terminal 1 before the poll, and `check` inspects the state after the request.
struct CommandCase {
    const char* name;
    Frame request;
    std::optional<Frame> reply;  // none: refused, with `error`
    uint8_t error = err::kNone;
    std::function<void(Terminal&)> setup = [](Terminal&) {};
    std::function<void(const TerminalState&)> check = [](const TerminalState&) {};
};

// The bytes Flash::PatternByte gives at each offset of a sector; they are expected wherever
// nothing has been written.
Bytes Pattern(uint32_t sector, uint32_t offset, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) {
        b.push_back(Flash::PatternByte(sector, offset + static_cast<uint32_t>(i)));
    }
    return b;
}

// The category of the worked example: number 3, base 10.00, limit 50.50, count 5.
const Bytes kCategoryRequest = {0x00, 0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x13, 0xBA, 0x05, 0x07,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x64, 0x03};
// Card configuration takes the key twice; SetCardConfigKeysDiffer changes the last byte of the
// second copy to get kBadConfirm.
const Bytes kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

void WithOneRecord(Terminal& t) {
    t.AddTrade({.cardNumber = 7, .time = {2009, 3, 7, 10, 0, 0}});
}

// Each case gets a fresh line, so setup and state never carry over from one case to the next.
const CommandCase kCases[] = {
    {"GetVersion",
     {0x62, {}},
     Frame{0x62, {0x03, 0x12}},
     err::kNone,
     [](Terminal& t) { t.State().hardwareVersion = 0x0312; }},
    {"GetVersionWithData", {0x62, {0x00}}, std::nullopt, err::kBadLength},
    {"SetDateTime",
     {0x67, {0x09, 0x03, 0x07, 0x14, 0x05, 0x09}},
     Frame{0x67, {}},
     err::kNone,
     [](Terminal&) {},
     [](const TerminalState& s) {
         // The time the terminal shows is local now plus clockOffset; it must lie within 30
         // seconds of the time set.
         const int64_t shown =
             LocalSeconds(std::chrono::system_clock::now()) + s.clockOffset.count();
         EXPECT_NEAR(static_cast<double>(shown),
                     static_cast<double>(CivilToSeconds({2009, 3, 7, 14, 5, 9})), 30);
     }},
    {"SetDateTimeMonth13",
     {0x67, {0x09, 0x13, 0x07, 0x14, 0x05, 0x09}},
     std::nullopt,
     err::kBadValue},
    {"SetDateTimeNotBcd",
     {0x67, {0x09, 0x03, 0x1A, 0x14, 0x05, 0x09}},
     std::nullopt,
     err::kBadValue},
    {"SetDateTimeFeb30",
     {0x67, {0x09, 0x02, 0x30, 0x00, 0x00, 0x00}},
     std::nullopt,
     err::kBadValue},
    {"ClearTrades",
     {0x68, {0xAA, 0x55}},
     Frame{0x68, {}},
     err::kNone,
     WithOneRecord,
     [](const TerminalState& s) { EXPECT_TRUE(s.records.empty()); }},
    {"ClearTradesBadConfirm",
     {0x68, {0xAA, 0x56}},
     std::nullopt,
     err::kBadConfirm,
     WithOneRecord,
     [](const TerminalState& s) { EXPECT_EQ(s.records.size(), 1u); }},
    {"ReadTradeNoRecords", {0x69, {0x00}}, Frame{0xE9, {0x01}}},
    {"ReadTradeUnknownStep", {0x69, {0x20}}, std::nullopt, err::kBadValue, WithOneRecord},
    {"RecollectMonth13",
     {0x6A, {0x09, 0x13, 0x01, 0x09, 0x03, 0x08}},
     std::nullopt,
     err::kBadValue},
    {"RecollectTwoBytes", {0x6A, {0x09, 0x03}}, std::nullopt, err::kBadLength},
    {"SetCategory",
     {0x6D, kCategoryRequest},
     Frame{0x6D, {}},
     err::kNone,
     [](Terminal&) {},
     [](const TerminalState& s) {
         ASSERT_EQ(s.categories.count(3), 1u);
         const Category& c = s.categories.at(3);
         EXPECT_EQ(c.flag, 0x00);
         EXPECT_EQ(c.baseMoneyCents, 1000);
         EXPECT_EQ(c.dailyLimitCents, 5050);
         EXPECT_EQ(c.dailyLimitCount, 5);
         EXPECT_EQ(c.auxByte, 7);
         EXPECT_EQ(c.auxAmountCents, 100);
     }},
    {"SetCategoryShort", {0x6D, Bytes(21, 0)}, std::nullopt, err::kBadLength},
    {"GetCategory",
     {0x6E, {0x03}},
     Frame{0x6E, Concat({0x03}, Bytes(kCategoryRequest.begin() + 1, kCategoryRequest.end() - 1))},
     err::kNone,
     [](Terminal& t) {
         // The same values as kCategoryRequest, so the reply is number 3 followed by the request's
         // bytes 1 through 20.
         Category c;
         c.baseMoneyCents = 1000;
         c.dailyLimitCents = 5050;
         c.dailyLimitCount = 5;
         c.auxByte = 7;
         c.auxAmountCents = 100;
         t.State().categories[3] = c;
     }},
    {"GetCategoryUnset", {0x6E, {0x09}}, Frame{0x6E, {0x09, 0,    0,    0, 0,    0,    0,
                                                      0,    0,    0,    0, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0, 0,    0,    0}}},
    {"SetCardConfig",
     {0x70, Concat(Concat({0x01, 0x02}, kKey), kKey)},
     Frame{0x70, {}},
     err::kNone,
     [](Terminal&) {},
     [](const TerminalState& s) {
         EXPECT_TRUE(s.card.set);
         EXPECT_EQ(s.card.basicSector, 1);
         EXPECT_EQ(s.card.consumeSector, 2);
         EXPECT_EQ(Bytes(s.card.key.begin(), s.card.key.end()), kKey);
     }},
    {"SetCardConfigKeysDiffer",
     {0x70, Concat(Concat({0x01, 0x02}, kKey), {0x11, 0x22, 0x33, 0x44, 0x55, 0x67})},
     std::nullopt,
     err::kBadConfirm,
     [](Terminal&) {},
     [](const TerminalState& s) { EXPECT_FALSE(s.card.set); }},
    {"GetTaskNumberNone", {0x73, {}}, Frame{0xE9, {0x01}}},
    {"GetTaskNumber",
     {0x73, {}},
     Frame{0x73, {0x01, 0x02, 0x03, 0x04}},
     err::kNone,
     [](Terminal& t) { t.State().taskNumber = 0x01020304; }},
    {"SetTaskNumber",
     {0x74, {0x00, 0x00, 0x00, 0x2A}},
     Frame{0x74, {}},
     err::kNone,
     [](Terminal&) {},
     [](const TerminalState& s) { EXPECT_EQ(s.taskNumber, 42u); }},
    {"ReadFlashOneByteSector", {0x75, {0x05, 0x00, 0x10, 0x03}}, Frame{0x75, Pattern(5, 0x10, 3)}},
    {"ReadFlashTwoByteSector",
     {0x75, {0x01, 0x00, 0x0F, 0xFE, 0x02}},
     Frame{0x75, Pattern(256, 0x0FFE, 2)}},
    {"ReadFlashLoaded",
     {0x75, {0x07, 0x00, 0x00, 0x03}},
     Frame{0x75, {0x11, 0x22, 0x33}},
     err::kNone,
     [](Terminal& t) {
         // Writing sector 7 from offset 0 replaces the pattern for those three bytes.
         t.State().flash.Write(7, 0, Bytes{0x11, 0x22, 0x33});
     }},
    {"ReadFlashPastSectorEnd", {0x75, {0x05, 0x0F, 0xFF, 0x02}}, std::nullopt, err::kBadValue},
    {"ReadFlashNoSuchSector", {0x75, {0x04, 0x00, 0x00, 0x00, 0x01}}, std::nullopt, err::kBadValue},
    {"ReadFlashThreeBytes", {0x75, {0x05, 0x00, 0x10}}, std::nullopt, err::kBadLength},
    {"SetDaySum",
     {0x76, {0xFF, 0xFF, 0xFB, 0x2E}},
     Frame{0x76, {}},
     err::kNone,
     [](Terminal&) {},
     [](const TerminalState& s) { EXPECT_EQ(s.daySumCents, -1234); }},
    {"GetGid",
     {0x77, {}},
     Frame{0x77, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
     err::kNone,
     [](Terminal& t) { t.State().gid = {1, 2, 3, 4, 5, 6, 7, 8}; }},
    {"ClearVoices",
     {0x5E, {}},
     Frame{0x5E, {}},
     err::kNone,
     [](Terminal& t) { t.State().voices.files.push_back({}); },
     [](const TerminalState& s) { EXPECT_TRUE(s.voices.files.empty()); }},
    {"StartVoiceFile",
     {0x5C, Concat({'0', '0', '0', '1'}, Bytes(20, 0))},
     Frame{0x5C, {}},
     err::kNone,
     [](Terminal&) {},
     [](const TerminalState& s) {
         ASSERT_EQ(s.voices.files.size(), 1u);
         EXPECT_EQ(s.voices.files[0].name, "0001");
     }},
    {"StartVoiceFileShortHeader", {0x5C, Bytes(20, '1')}, std::nullopt, err::kBadLength},
    {"VoiceBlockWithoutStart", {0x5D, {0, 0, 0, 0, 0x42}}, std::nullopt, err::kNoFile},
    {"ClearFontIcons", {0x39, {}}, Frame{0x39, {}}},
    {"FontBlockWithoutStart", {0x37, {0, 0, 0, 0, 0x42}}, std::nullopt, err::kNoFile},
    {"UpgradeBlockMidImageWithoutStart",
     {0x3B, Concat(LE32(124), {0x42})},
     std::nullopt,
     err::kNoFile},
    {"UpgradeBlockWithoutData", {0x3B, {0, 0, 0, 0}}, std::nullopt, err::kBadLength},
    {"FinishUpgradeWithoutImage", {0x3A, {0xAA, 0x55, 0xBB, 0x44}}, std::nullopt, err::kNoFile},
    {"FinishUpgradeBadConfirm", {0x3A, {0xAA, 0x55, 0xBB, 0x45}}, std::nullopt, err::kBadConfirm},
    {"UnknownCommand", {0x50, {}}, std::nullopt, err::kUnknownCommand},
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class SimCommand : public ::testing::TestWithParam<CommandCase> {};

}  // namespace

TEST_P(SimCommand, GetsItsReplyAndLeavesTheRightStateCodes) {
    const CommandCase& c = GetParam();
    ConverterLine sim;
    sim.line->With(1, c.setup);
    // The first poll reports no error and no last request.
    ASSERT_EQ(sim.client->Poll(1), (Frame{0x61, {0x01, 0x00, 0x00}}));

    ASSERT_TRUE(sim.client->SendFrame(c.request));
    if (c.reply) {
        EXPECT_EQ(sim.client->ReadFrame(), c.reply);
    } else {
        // Silent() with its default wait is how a refusal is told apart from a slow reply.
        EXPECT_TRUE(sim.client->Silent()) << "a refused request gets no answer";
    }
    // `check` runs after any reply has been read, so it sees the finished request.
    c.check(sim.State());
    // The state poll tells what became of the request.
    EXPECT_EQ(sim.client->Poll(1), (Frame{0x61, {0x01, c.error, c.request.function}}));
    // Two polls and one request leave exactly one log entry.
    EXPECT_EQ(sim.State().log.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, SimCommand, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimClock, ReadsBackWhatWasSetAndKeepsRunning) {
    ConverterLine sim;
    ASSERT_TRUE(sim.client->Poll(1));
    ASSERT_EQ(sim.client->Exchange({0x67, {0x09, 0x12, 0x31, 0x23, 0x59, 0x58}}),
              (Frame{0x67, {}}));
    const auto reply = sim.client->Exchange({0x66, {}});
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->function, 0x66);
    ASSERT_EQ(reply->data.size(), 6u);
    // Two-digit year on the wire; the clock goes on from the time set, across the new year.
    CivilTime read{2000 + *FromBcd(reply->data[0]), *FromBcd(reply->data[1]),
                   *FromBcd(reply->data[2]),        *FromBcd(reply->data[3]),
                   *FromBcd(reply->data[4]),        *FromBcd(reply->data[5])};
    // The set time is two seconds before midnight at the end of the year, so a running clock
    // carries the read-back time into the next year; elapsed seconds are counted across that
    // boundary.
    const int64_t elapsed = CivilToSeconds(read) - CivilToSeconds({2009, 12, 31, 23, 59, 58});
    EXPECT_GE(elapsed, 0);
    EXPECT_LE(elapsed, 30);
}
