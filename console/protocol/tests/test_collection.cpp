// Trade collection and re-collection through the real link against the simulated line.
#include <functional>

#include "sim_line.h"

namespace {

using vktm::sim::CivilTime;
using vktm::sim::FaultKind;
using vktm::sim::GoodsEntry;
using vktm::sim::Terminal;
using vktm::sim::TradeFields;

// Amount and balance are fixed. The default time falls in the March 2009 ranges the re-collection
// tests ask for.
TradeFields Trade(uint32_t card, uint16_t serial, CivilTime time = {2009, 3, 7, 14, 5, 9}) {
    TradeFields f;
    f.cardNumber = card;
    f.amountCents = 300;
    f.balanceCents = 1000;
    f.serial = serial;
    f.time = time;
    return f;
}

// Midnight of the given day as an automation date; it stays 0 if the conversion fails.
DATE DateOf(WORD y, WORD mo, WORD d) {
    SYSTEMTIME st{y, mo, 0, d, 0, 0, 0, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// SetUp has already polled terminal 5, so each test starts at the beginning of a run.
class Collection : public ProtocolOnSim {
  protected:
    // Records are added to terminal 5 in the order given, and the tests expect them back in that
    // order.
    void AddTrades(std::initializer_list<TradeFields> trades) {
        sim.line->With(5, [&](Terminal& t) {
            for (const TradeFields& f : trades)
                t.AddTrade(f);
        });
    }
    // A fresh record reads 0 here, which lets a test show that a failed read left the record
    // untouched.
    static ULONG CardOf(const ComPtr<ITradeRecord>& r) {
        ULONG card = 0;
        r.Call(&ITradeRecord::get_CardNumber, &card);
        return card;
    }
    static ComPtr<ITradeRecord> NewRecord() {
        return ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    }
    // Terminal 5's last request as hex, function code first, such as "69 10".
    std::string Request() { return Hex(sim.LastRequest(5)); }
};

// A run is 69 00 for the first read, 69 10 for each later read and 69 11 to end it. A state poll
// resets the run to 69 00.
TEST_F(Collection, FirstReadAfterAStatePollStartsTheRunAndTheNextContinuesIt) {
    AddTrades({Trade(111, 1), Trade(222, 2)});
    auto first = NewRecord(), second = NewRecord();
    // The flag starts at -1 so the check shows ReadTrade wrote 0 to it.
    int none = -1;
    ASSERT_EQ(protocol->ReadTrade(first.get(), none), 1);
    EXPECT_EQ(Request(), "69 00");
    EXPECT_EQ(none, 0);
    EXPECT_EQ(CardOf(first), 111u);
    ASSERT_EQ(protocol->ReadTrade(second.get(), none), 1);
    EXPECT_EQ(Request(), "69 10");
    EXPECT_EQ(CardOf(second), 222u);
    EXPECT_EQ(protocol->EndReadTrade(), 1);
    EXPECT_EQ(Request(), "69 11");

    // A new state poll starts the next run afresh.
    ASSERT_EQ(protocol->GetState(5), 1);
    ASSERT_EQ(protocol->ReadTrade(NewRecord().get(), none), 1);
    EXPECT_EQ(Request(), "69 00");
}

// With no records, the flag is set and the result is still 1.
TEST_F(Collection, NoRecordsIsASuccessWithTheFlagSet) {
    int none = 0;
    EXPECT_EQ(protocol->ReadTrade(NewRecord().get(), none), 1);
    EXPECT_EQ(none, 1);
    // Nothing was decoded, so the run has not started yet.
    EXPECT_EQ(protocol->ReadTrade(NewRecord().get(), none), 1);
    EXPECT_EQ(Request(), "69 00");
}

// Serial 0x0102 is chosen so the reply's last byte is 0x02. A reply under 0xE9 counts as "no
// record" only when that byte is 1.
TEST_F(Collection, NoRecordReplyWithAnotherByteIsAFailure) {
    // The record reply comes back under 0xE9: its last byte (serial low byte 0x02) is not 1.
    AddTrades({Trade(111, 0x0102)});
    // The fault hits one 0x69 reply and swaps its function code for 0xE9.
    sim.line->AddFault(5, Rule(0x69, FaultKind::WrongFunction, 1, 0xE9));
    auto record = NewRecord();
    int none = -1;
    EXPECT_EQ(protocol->ReadTrade(record.get(), none), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(CardOf(record), 0u);  // untouched
    ASSERT_EQ(protocol->ReadTrade(record.get(), none), 1);
    // The failed read did not start the run, so the retry is again a first read.
    EXPECT_EQ(Request(), "69 00");  // still the first read of the run
}

// A lost or corrupted record reply must not be acknowledged by the next request: the run
// starts over from the oldest uncollected record, and every record arrives once.
TEST_F(Collection, FailedReadAsksAgainForTheRecordItLost) {
    // Each fault kind loses the reply in a different way, and each must lead to one failure and no
    // skipped or repeated card.
    const std::vector<std::pair<const char*, FaultKind>> faults = {
        {"dropped", FaultKind::Silence},
        {"corrupted", FaultKind::BadChecksum},
        {"cut short", FaultKind::ShortFrame},
    };
    for (const auto& [name, kind] : faults) {
        SCOPED_TRACE(name);
        // Records are cleared between fault kinds, so each pass starts with exactly the three
        // trades added next.
        sim.line->With(5, [](Terminal& t) { t.State().records.clear(); });
        AddTrades({Trade(111, 1), Trade(222, 2), Trade(333, 3)});
        // A new state poll makes the pass's first read a 69 00 again.
        ASSERT_EQ(protocol->GetState(5), 1);
        std::vector<ULONG> cards;
        int none = 0, failures = 0;
        // Three records, one failure and the final no-record reply take five reads. The bound of 8
        // stops a faulty loop instead of letting it hang.
        for (int i = 0; i < 8 && !none; ++i) {
            // The fault is added after card 111 has been read, so the lost reply is the one for
            // 222.
            if (i == 1)
                sim.line->AddFault(5, Rule(0x69, kind));
            auto record = NewRecord();
            if (protocol->ReadTrade(record.get(), none) != 1) {
                ++failures;
                continue;
            }
            if (!none)
                cards.push_back(CardOf(record));
            // The third pass of the loop is the read right after the failure.
            if (i == 2) {
                EXPECT_EQ(Request(), "69 00");  // the request right after the failure
            }
        }
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(cards, (std::vector<ULONG>{111, 222, 333}));
        // Every record must end marked collected, including the one whose reply was lost.
        for (const auto& r : sim.line->Snapshot(5).records)
            EXPECT_TRUE(r.collected);
    }
}

// The record checked is the one returned by the second read; the first read is not inspected.
TEST_F(Collection, GoodsRecordArrivesWithItsEntriesAndNoTime) {
    const GoodsEntry goods[] = {{7, 250}, {9, 100}};
    sim.line->With(5, [&](Terminal& t) { t.AddTrade(Trade(111, 0x0A0B), goods); });
    int none = 0;
    ASSERT_EQ(protocol->ReadTrade(NewRecord().get(), none), 1);
    auto record = NewRecord();
    ASSERT_EQ(protocol->ReadTrade(record.get(), none), 1);
    LONG type = 0, status = -1, serial = 0;
    DATE time = -1;
    _variant_t raw;
    record.Call(&ITradeRecord::get_TradeType, &type);
    record.Call(&ITradeRecord::get_RecordStatus, &status);
    record.Call(&ITradeRecord::get_SerialNumber, &serial);
    record.Call(&ITradeRecord::get_TradeTime, &time);
    record.Call(&ITradeRecord::get_RawFrame, raw.Receive());
    // The raw frame holds 30 bytes: 69 and length 1B (27), then 27 data bytes, then one more byte.
    // After type 87 come the entries as item byte plus 2-byte amount: 07 00FA (7, 250) and 09 0064
    // (9, 100).
    EXPECT_EQ(type, 0x87);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(serial, 0x0A0B);
    // A goods record carries no time, so the decoded time stays 0.
    EXPECT_EQ(time, 0.0);
    const std::vector<BYTE> bytes = BytesOf(raw);
    ASSERT_EQ(bytes.size(), 30u);
    EXPECT_EQ(Hex({bytes.begin(), bytes.begin() + 9}), "69 1B 87 07 00 FA 09 00 64");
}

// The first call sends from and to as BCD year, month and day, such as 09 03 01 09 03 31; later
// calls send only 6A 10.
TEST_F(Collection, RecollectSendsTheDatesOnlyOnTheFirstCallAfterAStatePoll) {
    // The third trade is in April, outside the March range, so the third call finds nothing.
    AddTrades({Trade(111, 1), Trade(222, 2), Trade(333, 3, {2009, 4, 1, 8, 0, 0})});
    const DATE from = DateOf(2009, 3, 1), to = DateOf(2009, 3, 31);
    auto record = NewRecord();
    int none = -1;
    ASSERT_EQ(protocol->Recollect(from, to, record.get(), none), 1);
    EXPECT_EQ(Request(), "6A 09 03 01 09 03 31");
    EXPECT_EQ(CardOf(record), 111u);
    ASSERT_EQ(protocol->Recollect(from, to, record.get(), none), 1);
    EXPECT_EQ(Request(), "6A 10");
    EXPECT_EQ(CardOf(record), 222u);
    EXPECT_EQ(protocol->Recollect(from, to, record.get(), none), 1);
    EXPECT_EQ(none, 1);  // 0xEA: the range holds no more
    EXPECT_EQ(protocol->EndRecollect(), 1);
    EXPECT_EQ(Request(), "6A 11");

    ASSERT_EQ(protocol->GetState(5), 1);
    // After a new poll the dates go out again, and the April trade is now inside the range.
    ASSERT_EQ(protocol->Recollect(DateOf(2009, 4, 1), DateOf(2009, 4, 1), record.get(), none), 1);
    EXPECT_EQ(Request(), "6A 09 04 01 09 04 01");
    EXPECT_EQ(CardOf(record), 333u);
}

// No record matched, so the run never started and the second call sends dates again. The 10 after
// 6A is the year 2010, not the continuation code.
TEST_F(Collection, RecollectWithAnEmptyRangeKeepsSendingDates) {
    AddTrades({Trade(111, 1)});
    int none = 0;
    const DATE day = DateOf(2010, 1, 1);
    EXPECT_EQ(protocol->Recollect(day, day, NewRecord().get(), none), 1);
    EXPECT_EQ(none, 1);
    EXPECT_EQ(protocol->Recollect(day, day, NewRecord().get(), none), 1);
    EXPECT_EQ(Request(), "6A 10 01 01 10 01 01");
}

// 1e12 days has no calendar date, so nothing is sent and the call fails with the flag cleared from
// -1.
TEST_F(Collection, RecollectWithADateBeyondTheCalendarSendsNothing) {
    int none = -1;
    const size_t before = sim.RequestCount(5);
    EXPECT_EQ(protocol->Recollect(DateOf(2009, 3, 1), 1e12, NewRecord().get(), none), 0);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(sim.RequestCount(5), before);
}

// An end request goes out with its end code whatever the terminal answers, and leaves the
// run as it was: the next request of the run still asks for the next record.
TEST_F(Collection, EndSendsItsCodeToASilentTerminalAndLeavesTheRunGoing) {
    AddTrades({Trade(111, 1), Trade(222, 2), Trade(333, 3)});
    const DATE from = DateOf(2009, 3, 1), to = DateOf(2009, 3, 31);
    struct Case {
        const char* name;
        std::function<int(ITradeRecord*, int&)> read;
        std::function<int()> end;
        const char* endRequest;
        const char* nextRequest;
    };
    const Case cases[] = {
        {"collection", [&](ITradeRecord* r, int& none) { return protocol->ReadTrade(r, none); },
         [&] { return protocol->EndReadTrade(); }, "69 11", "69 10"},
        {"re-collection",
         [&](ITradeRecord* r, int& none) { return protocol->Recollect(from, to, r, none); },
         [&] { return protocol->EndRecollect(); }, "6A 11", "6A 10"},
    };
    // Each case first reads one record so a run is going, then silences the next reply.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int none = -1;
        ASSERT_EQ(c.read(NewRecord().get(), none), 1);
        // The silence covers one reply to any command, so only the end request goes unanswered.
        sim.line->AddFault(5, Rule(vktm::sim::kAnyCommand, FaultKind::Silence, 1));
        EXPECT_EQ(c.end(), 1);
        EXPECT_EQ(Request(), c.endRequest);
        // The result does not matter here; only the request bytes do.
        c.read(NewRecord().get(), none);
        EXPECT_EQ(Request(), c.nextRequest);
    }
}

// A null record must raise E_POINTER as a _com_error, and the request count shows nothing reached
// the line.
TEST_F(Collection, MissingRecordRaisesBeforeAnythingIsAsked) {
    AddTrades({Trade(111, 1)});
    int none = 0;
    const size_t before = sim.RequestCount(5);
    try {
        protocol->ReadTrade(nullptr, none);
        FAIL() << "no error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
    EXPECT_EQ(sim.RequestCount(5), before);
}

}  // namespace
