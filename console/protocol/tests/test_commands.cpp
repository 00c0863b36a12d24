// Every single-exchange command through the real link against the simulated line: the request
// bytes as the terminal took them and the decoded reply.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "sim_line.h"

namespace {

using vktm::sim::Terminal;
using vktm::sim::TerminalState;

// CY is scaled by 10000, so 100000 prints as "10.00".
std::string Money(CY value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value.int64) / 10000);
    return buf;
}

std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The day of week is left 0. The result stays 0 if the conversion fails.
DATE DateOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// Amounts are CY units of 1/10000. Base 100000 is 10.00, sent as 1000 cents (03 E8), and limit
// 505000 is 50.50, sent as 5050 cents (13 BA).
ComPtr<ICategoryInfo> Category(LONG number, int64_t base, int64_t limit, LONG count, bool auxFlag) {
    auto c = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
    c.Call(&ICategoryInfo::put_CategoryNumber, number);
    c.Call(&ICategoryInfo::put_BaseMoney, CY{base});
    c.Call(&ICategoryInfo::put_DailyLimitAmount, CY{limit});
    c.Call(&ICategoryInfo::put_DailyLimitCount, count);
    c.Call(&ICategoryInfo::put_AuxFlag, auxFlag ? VARIANT_TRUE : VARIANT_FALSE);
    return c;
}

// A null setup or after is skipped. The expected value for after comes from afterExpected under
// the case's name.
struct CommandCase {
    const char* name;
    std::function<void(Terminal&)> setup;
    std::function<std::string(CTerminalProtocol&)> run;  // result, then what was decoded
    std::vector<uint8_t> request;                        // function code, then data
    std::string outcome;
    std::function<std::string(const TerminalState&)> after;  // the terminal afterwards
};

const std::vector<uint8_t> kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const std::vector<uint8_t> kFF6(6, 0xFF);

std::vector<CommandCase> Cases() {
    return {
        {"GetVersion",
         [](Terminal& t) { t.State().hardwareVersion = 0x1234; },
         [](CTerminalProtocol& p) {
             // The value starts at 0xFFFF so the check shows GetVersion wrote it.
             USHORT v = 0xFFFF;
             int r = p.GetVersion(v);
             // The high byte is printed first, so 0x1234 reads "12 34".
             return std::to_string(r) + " " + Hex({uint8_t(v >> 8), uint8_t(v)});
         },
         {0x62},
         "1 12 34",
         nullptr},
        {"SetDateTime",
         nullptr,
         [](CTerminalProtocol& p) {
             // The request carries the time as BCD year, month, day, hour, minute and second: 09
             // 03 07 14 05 09.
             return std::to_string(p.SetDateTime(DateOf(2009, 3, 7, 14, 5, 9)));
         },
         {0x67, 0x09, 0x03, 0x07, 0x14, 0x05, 0x09},
         "1",
         nullptr},
        {"ClearTrades",
         [](Terminal& t) { t.AddTrade({}); },
         [](CTerminalProtocol& p) { return std::to_string(p.ClearTrades()); },
         {0x68, 0xAA, 0x55},
         "1",
         [](const TerminalState& s) { return std::to_string(s.records.size()); }},
        {"GetTaskNumber",
         [](Terminal& t) { t.State().taskNumber = 0x01020304; },
         [](CTerminalProtocol& p) {
             LONG task = 0;
             int r = p.GetTaskNumber(task);
             return std::to_string(r) + " " + std::to_string(task);
         },
         {0x73},
         "1 16909060",
         nullptr},
        {"GetTaskNumber without one (0xE9)",
         [](Terminal& t) { t.State().taskNumber.reset(); },
         [](CTerminalProtocol& p) {
             // The terminal has no task number and answers 0xE9. The call still succeeds and
             // reports -1.
             LONG task = 0;
             int r = p.GetTaskNumber(task);
             return std::to_string(r) + " " + std::to_string(task);
         },
         {0x73},
         "1 -1",
         nullptr},
        {"SetTaskNumber",
         nullptr,
         [](CTerminalProtocol& p) { return std::to_string(p.SetTaskNumber(0xA1B2C3D4)); },
         {0x74, 0xA1, 0xB2, 0xC3, 0xD4},
         "1",
         [](const TerminalState& s) { return std::to_string(s.taskNumber.value_or(0)); }},
        {"ReadFlash sector 255",
         [](Terminal& t) {
             // Sector 255 fits in one byte: 75 FF, then offset 00 10 and length 03.
             t.State().flash.Write(255, 0x10, std::vector<uint8_t>{1, 2, 3});
         },
         [](CTerminalProtocol& p) {
             std::vector<BYTE> buffer(3);
             int r = p.ReadFlash(255, 0x0010, 3, buffer);
             return std::to_string(r) + " " + Hex(buffer);
         },
         {0x75, 0xFF, 0x00, 0x10, 0x03},
         "1 01 02 03",
         nullptr},
        {"ReadFlash sector 256",
         [](Terminal& t) {
             // Sector 256 goes out as two bytes (01 00) ahead of the same offset and length.
             t.State().flash.Write(256, 0x10, std::vector<uint8_t>{4, 5, 6});
         },
         [](CTerminalProtocol& p) {
             std::vector<BYTE> buffer(3);
             int r = p.ReadFlash(256, 0x0010, 3, buffer);
             return std::to_string(r) + " " + Hex(buffer);
         },
         {0x75, 0x01, 0x00, 0x00, 0x10, 0x03},
         "1 04 05 06",
         nullptr},
        {"SetDaySum 12.34",
         nullptr,
         [](CTerminalProtocol& p) { return std::to_string(p.SetDaySum(CY{123400})); },
         {0x76, 0x00, 0x00, 0x04, 0xD2},
         "1",
         [](const TerminalState& s) { return std::to_string(s.daySumCents); }},
        {"SetDaySum 0.005",
         [](Terminal& t) { t.State().daySumCents = 99; },
         [](CTerminalProtocol& p) { return std::to_string(p.SetDaySum(CY{50})); },
         {0x76, 0x00, 0x00, 0x00, 0x00},
         "1",
         [](const TerminalState& s) { return std::to_string(s.daySumCents); }},
        {"GetGID",
         [](Terminal& t) { t.State().gid = {1, 2, 3, 4, 5, 6, 7, 8}; },
         [](CTerminalProtocol& p) {
             // The eight GID bytes decode as two big-endian words, 01020304 and 05060708.
             std::array<ULONG, 2> gid{};
             int r = p.GetGID(gid);
             char buf[32];
             std::snprintf(buf, sizeof buf, " %08X %08X", gid[0], gid[1]);
             return std::to_string(r) + buf;
         },
         {0x77},
         "1 01020304 05060708",
         nullptr},
        {"SetCategory with AuxFlag true", nullptr,
         [](CTerminalProtocol& p) {
             // With AuxFlag true the byte after 6D is 00; with it false the byte is 80. Six FF
             // bytes sit between the count and the tail.
             return std::to_string(p.SetCategory(Category(3, 100000, 505000, 5, true).get()));
         },
         Bytes({{0x6D, 0x00},
                {0x00, 0x00, 0x03, 0xE8},
                {0x00, 0x00, 0x13, 0xBA},
                {0x05, 0x00},
                kFF6,
                {0x00, 0x00, 0x00, 0x00, 0x03}}),
         "1",
         [](const TerminalState& s) {
             // -1 shows that category 3 was never stored.
             return std::to_string(s.categories.count(3) ? s.categories.at(3).baseMoneyCents : -1);
         }},
        {"SetCategory with AuxFlag false", nullptr,
         [](CTerminalProtocol& p) {
             return std::to_string(p.SetCategory(Category(3, 100000, 505000, 5, false).get()));
         },
         Bytes({{0x6D, 0x80},
                {0x00, 0x00, 0x03, 0xE8},
                {0x00, 0x00, 0x13, 0xBA},
                {0x05, 0x00},
                kFF6,
                {0x00, 0x00, 0x00, 0x00, 0x03}}),
         "1", nullptr},
        {"GetCategory",
         [](Terminal& t) {
             // 1000 and 5050 cents come back as CY and print as 10.00 and 50.50.
             vktm::sim::Category c;
             c.baseMoneyCents = 1000;
             c.dailyLimitCents = 5050;
             c.dailyLimitCount = 5;
             c.auxByte = 7;
             t.State().categories[3] = c;
         },
         [](CTerminalProtocol& p) {
             auto c = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
             int r = p.GetCategory(3, c.get());
             CY base{}, limit{};
             LONG count = 0, aux = 0;
             c.Call(&ICategoryInfo::get_BaseMoney, &base);
             c.Call(&ICategoryInfo::get_DailyLimitAmount, &limit);
             c.Call(&ICategoryInfo::get_DailyLimitCount, &count);
             c.Call(&ICategoryInfo::get_AuxByte, &aux);
             return std::to_string(r) + " " + Money(base) + " " + Money(limit) + " " +
                    std::to_string(count) + " " + std::to_string(aux);
         },
         {0x6E, 0x03},
         "1 10.00 50.50 5 7",
         nullptr},
        {"SetCardConfig sends the key twice", nullptr,
         [](CTerminalProtocol& p) {
             // The key is the same six bytes as kKey, and the request carries it twice after the
             // two mode bytes.
             const std::array<BYTE, 6> key = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
             return std::to_string(p.SetCardConfig(key, 1, 2));
         },
         Bytes({{0x70, 0x01, 0x02}, kKey, kKey}), "1",
         [](const TerminalState& s) {
             return Hex({s.card.key.begin(), s.card.key.end()});
         }},
    };
}

class Commands : public ProtocolOnSim {};

// Every case must send exactly one request, whose bytes must match the case's.
TEST_F(Commands, RequestBytesAndDecodedReplies) {
    // SetDaySum 12.34 (CY 123400) becomes 1234 cents, 04 D2. SetDaySum 0.005 (CY 50) goes out as 0
    // cents and overwrites the 99 from setup.
    const std::map<std::string, std::string> afterExpected = {
        {"ClearTrades", "0"},
        {"SetTaskNumber", std::to_string(0xA1B2C3D4u)},
        {"SetDaySum 12.34", "1234"},
        {"SetDaySum 0.005", "0"},
        {"SetCategory with AuxFlag true", "1000"},
        {"SetCardConfig sends the key twice", Hex(kKey)},
    };
    for (const CommandCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        if (c.setup) {
            sim.line->With(5, c.setup);
        }
        const size_t before = sim.RequestCount(5);
        EXPECT_EQ(c.run(*protocol), c.outcome);
        // A case that sent nothing or retried shows up here before its bytes are compared.
        EXPECT_EQ(sim.RequestCount(5), before + 1);
        EXPECT_EQ(Hex(sim.LastRequest(5)), Hex(c.request));
        if (c.after) {
            EXPECT_EQ(c.after(sim.line->Snapshot(5)), afterExpected.at(c.name));
        }
    }
}

TEST_F(Commands, GetDateTimeReadsBackTheClockSet) {
    ASSERT_EQ(protocol->SetDateTime(DateOf(2009, 3, 7, 14, 5, 9)), 1);
    DATE date = 0;
    ASSERT_EQ(protocol->GetDateTime(date), 1);
    EXPECT_EQ(Hex(sim.LastRequest(5)), "66");
    // The terminal's clock runs on; a generous bound keeps a loaded machine from failing.
    const double seconds = (date - DateOf(2009, 3, 7, 14, 5, 9)) * 86400;
    EXPECT_GE(seconds, -1);
    EXPECT_LE(seconds, 600);
}

TEST_F(Commands, GetDateTimeReadsEveryTwoDigitYearInThisCentury) {
    // The wire carries two-digit years. Each one, including 2030 and 2099, must read back as 20yy.
    for (WORD year : {2000, 2029, 2030, 2035, 2099}) {
        SCOPED_TRACE(year);
        ASSERT_EQ(protocol->SetDateTime(DateOf(year, 6, 1, 12, 0, 0)), 1);
        DATE date = 0;
        ASSERT_EQ(protocol->GetDateTime(date), 1);
        SYSTEMTIME st{};
        ASSERT_TRUE(VariantTimeToSystemTime(date, &st));
        EXPECT_EQ(st.wYear, year);
        EXPECT_EQ(st.wMonth, 6);
    }
}

TEST_F(Commands, SilentTerminalGivesZeroWithinTheTimeout) {
    sim.line->AddFault(5, Rule(0x62, vktm::sim::FaultKind::Silence));
    USHORT version = 0xFFFF;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(protocol->GetVersion(version), 0);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // On silence GetVersion writes 0 to the out value.
    EXPECT_EQ(version, 0);
    // The call must return within the command timeout plus 10 seconds of slack.
    EXPECT_LT(elapsed, std::chrono::milliseconds(CTerminalProtocol::kCommandTimeout) +
                           std::chrono::seconds(10));
}

TEST_F(Commands, CorruptedReplyLeavesOutValuesAlone) {
    sim.line->With(5, [](Terminal& t) { t.State().gid = {1, 2, 3, 4, 5, 6, 7, 8}; });
    // With a bad checksum on the 0x77 reply, GetGID returns 0 and leaves both words at 7.
    sim.line->AddFault(5, Rule(0x77, vktm::sim::FaultKind::BadChecksum));
    std::array<ULONG, 2> gid = {7, 7};
    EXPECT_EQ(protocol->GetGID(gid), 0);
    EXPECT_EQ(gid[0], 7u);
    EXPECT_EQ(gid[1], 7u);
}

TEST_F(Commands, ReadFlashRefusesABufferSmallerThanTheLength) {
    std::vector<BYTE> buffer(2);
    const size_t before = sim.RequestCount(5);
    // A 2-byte buffer cannot hold 3 bytes, so the call fails without sending anything.
    EXPECT_EQ(protocol->ReadFlash(1, 0, 3, buffer), 0);
    EXPECT_EQ(sim.RequestCount(5), before);  // nothing sent
}

TEST_F(Commands, ValuesTheWireCannotCarryAreNotSent) {
    const size_t before = sim.RequestCount(5);
    EXPECT_EQ(protocol->SetDateTime(1e12), 0);  // no calendar date
    // 2^31 * 100 in CY is 2^31 cents, one past the largest signed 32-bit value. Category base 2^40
    // is also far beyond 32 bits in cents.
    EXPECT_EQ(protocol->SetDaySum(CY{(int64_t{1} << 31) * 100}), 0);
    EXPECT_EQ(protocol->SetCategory(Category(1, int64_t{1} << 40, 0, 0, true).get()), 0);
    EXPECT_EQ(sim.RequestCount(5), before);
}

}  // namespace
