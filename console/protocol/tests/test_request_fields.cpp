// Each operation's request read back through the table's decoder (the traffic view's) and
// compared field by field with the values the operation was given: one case per request the
// console sends, and no function code of the table without one.
#include <functional>
#include <set>
#include <string>

#include "protocol_table.h"
#include "sim_line.h"

namespace {

using V = FieldValue;

// Builds an automation DATE from calendar parts through a SYSTEMTIME, with day of week and
// milliseconds left 0; the result starts at 0 before the conversion fills it.
DATE DateOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// The six key bytes SetCardConfig is given; the case expects the same six back, byte for byte,
// under Field::Key.
const std::array<BYTE, 6> kKey = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
// A file named "0001"; a font/icon header announces 3 bytes in its last four.
const std::array<BYTE, 24> kVoiceHeader = {'0', '0', '0', '1'};
// The 3 that the header announces equals the size of kBlockData, the data one block send carries.
const std::array<BYTE, 24> kFontHeader = {'0', '0', '0', '2', 0, 0, 0, 0, 0, 0, 0, 0,
                                          0,   0,   0,   0,   0, 0, 0, 0, 3, 0, 0, 0};
// kBlockData is kBlock without its four leading zero bytes; the block-send cases expect Offset 0
// and BlockData equal to kBlockData.
const std::vector<BYTE> kBlock = {0x00, 0x00, 0x00, 0x00, 0xA1, 0xA2, 0xA3};
const std::vector<BYTE> kBlockData = {0xA1, 0xA2, 0xA3};

// function is the code the compared request must begin with, and it marks that code as covered.
// Every value in fields must match a decoded field of the same Field, and every decoded field must
// have a value here.
struct RequestCase {
    const char* name;
    uint8_t function;
    std::function<void(CTerminalProtocol&)> run;  // its last request is the one compared
    std::vector<FieldValue> fields;               // what the operation was given
};

// Every case runs in this order on one protocol against terminal 5, so a case sees what the cases
// before it left on the terminal.
std::vector<RequestCase> Cases() {
    // The Recollect first case expects only year, month and day for these, because Show drops the
    // time for date-only fields.
    const DATE from = DateOf(2000, 1, 1, 0, 0, 0), to = DateOf(2022, 1, 31, 0, 0, 0);
    // A factory, so each read fills a record object of its own.
    const auto record = [] { return ComPtr<ITradeRecord>::Create(CLSID_TradeRecord); };
    // CY amounts carry four decimal places, and the request is expected in hundredths. 100000 is
    // 10.0000 and is expected as 1000. -505000 is expected as -5050, and 123400 as 1234.
    const auto category = [] {
        auto c = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
        c.Call(&ICategoryInfo::put_CategoryNumber, LONG{3});
        c.Call(&ICategoryInfo::put_BaseMoney, CY{100000});
        c.Call(&ICategoryInfo::put_DailyLimitAmount, CY{-505000});
        c.Call(&ICategoryInfo::put_DailyLimitCount, LONG{5});
        c.Call(&ICategoryInfo::put_AuxByte, LONG{7});
        c.Call(&ICategoryInfo::put_AuxAmount, CY{123400});
        c.Call(&ICategoryInfo::put_AuxFlag, VARIANT_FALSE);
        return c;
    };
    return {
        {"GetVersion",
         fn::kVersion,
         [](auto& p) {
             // The out value is not read; only the request that went out is compared.
             USHORT v;
             p.GetVersion(v);
         },
         {}},
        {"GetDateTime",
         fn::kReadClock,
         [](auto& p) {
             DATE d;
             p.GetDateTime(d);
         },
         {}},
        {"SetDateTime",
         fn::kSetClock,
         [](auto& p) { p.SetDateTime(DateOf(2009, 3, 7, 14, 5, 9)); },
         {V::Time(Field::Clock, {2009, 3, 7, 14, 5, 9})}},
        {"ReadTrade first",
         fn::kCollect,
         [record](auto& p) {
             int none;
             p.ReadTrade(record().get(), none);
         },
         {V::Number(Field::Step, fn::kFirstRecord)}},
        {"ReadTrade next",
         fn::kCollect,
         [record](auto& p) {
             int none;
             // The first call sends the first-record step. The second call sends the next-record
             // step, and that request is the last one.
             p.ReadTrade(record().get(), none);
             p.ReadTrade(record().get(), none);
         },
         {V::Number(Field::Step, fn::kNextRecord)}},
        {"EndReadTrade",
         fn::kCollect,
         [](auto& p) { p.EndReadTrade(); },
         {V::Number(Field::Step, fn::kEndRecords)}},
        {"Recollect first",
         fn::kRecollect,
         [record, from, to](auto& p) {
             int none;
             // The first recollect request carries the date range and no step field.
             p.Recollect(from, to, record().get(), none);
         },
         {V::Time(Field::From, {2000, 1, 1}), V::Time(Field::To, {2022, 1, 31})}},
        {"Recollect next",
         fn::kRecollect,
         [record, from, to](auto& p) {
             int none;
             p.Recollect(from, to, record().get(), none);
             // A second call with the same range sends only the next-record step.
             p.Recollect(from, to, record().get(), none);
         },
         {V::Number(Field::Step, fn::kNextRecord)}},
        {"EndRecollect",
         fn::kRecollect,
         [](auto& p) { p.EndRecollect(); },
         {V::Number(Field::Step, fn::kEndRecords)}},
        {"SetCategory",
         fn::kSetCategory,
         [category](auto& p) { p.SetCategory(category().get()); },
         {V::Number(Field::Category, 3), V::Number(Field::BaseMoney, 1000),
          V::Number(Field::DailyLimit, -5050), V::Number(Field::LimitCount, 5),
          V::Number(Field::AuxByte, 7), V::Number(Field::AuxAmount, 1234),
          V::Number(Field::AuxFlag, 0x80)}},
        {"GetCategory",
         fn::kGetCategory,
         [](auto& p) {
             auto c = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
             // 9 is the category asked for, and the case expects it back as Field::Category.
             p.GetCategory(9, c.get());
         },
         {V::Number(Field::Category, 9)}},
        {"SetCardConfig",
         fn::kCardConfig,
         [](auto& p) { p.SetCardConfig(kKey, 1, 2); },
         {V::Number(Field::BasicSector, 1), V::Number(Field::ConsumeSector, 2),
          V::Bytes(Field::Key, kKey)}},
        {"GetTaskNumber",
         fn::kReadTask,
         [](auto& p) {
             LONG t;
             p.GetTaskNumber(t);
         },
         {}},
        {"SetTaskNumber",
         fn::kSetTask,
         [](auto& p) { p.SetTaskNumber(0xA1B2C3D4); },
         {V::Number(Field::Task, 0xA1B2C3D4)}},
        {"ReadFlash sector 255",
         fn::kReadFlash,
         [](auto& p) {
             std::array<BYTE, 3> b;
             // 255 is the largest value one byte holds, and 256 in the next case is the smallest
             // that does not. Together they check that a sector past one byte still decodes to
             // itself.
             p.ReadFlash(255, 0x0102, 3, b);
         },
         {V::Number(Field::Sector, 255), V::Number(Field::FlashAddress, 0x0102),
          V::Number(Field::FlashLength, 3)}},
        {"ReadFlash sector 256",
         fn::kReadFlash,
         [](auto& p) {
             std::array<BYTE, 3> b;
             p.ReadFlash(256, 0x0102, 3, b);
         },
         {V::Number(Field::Sector, 256), V::Number(Field::FlashAddress, 0x0102),
          V::Number(Field::FlashLength, 3)}},
        {"SetDaySum",
         fn::kSetDaySum,
         [](auto& p) { p.SetDaySum(CY{-123400}); },
         {V::Number(Field::DaySum, -1234)}},
        {"GetGID",
         fn::kReadGid,
         [](auto& p) {
             std::array<ULONG, 2> g;
             p.GetGID(g);
         },
         {}},
        {"ClearVoices", fn::kClearVoices, [](auto& p) { p.ClearVoices(); }, {}},
        {"StartVoiceFile",
         fn::kVoiceStart,
         [](auto& p) { p.StartVoiceFile(kVoiceHeader); },
         {V::Bytes(Field::FileHeader, kVoiceHeader)}},
        {"SendVoiceBlock",
         fn::kVoiceBlock,
         [](auto& p) {
             p.StartVoiceFile(kVoiceHeader);
             // The file is started first, so the block goes out inside a started file; only the
             // block's request is compared.
             p.SendVoiceBlock(kBlock);
         },
         {V::Number(Field::Offset, 0), V::Bytes(Field::BlockData, kBlockData)}},
        {"ClearFontIcons", fn::kClearFontIcons, [](auto& p) { p.ClearFontIcons(); }, {}},
        {"StartFontIconFile",
         fn::kFontIconStart,
         [](auto& p) { p.StartFontIconFile(kFontHeader); },
         {V::Bytes(Field::FileHeader, kFontHeader)}},
        {"SendFontIconBlock",
         fn::kFontIconBlock,
         [](auto& p) {
             p.StartFontIconFile(kFontHeader);
             p.SendFontIconBlock(kBlock);
         },
         {V::Number(Field::Offset, 0), V::Bytes(Field::BlockData, kBlockData)}},
        {"SendUpgradeBlock",
         fn::kUpgradeBlock,
         [](auto& p) { p.SendUpgradeBlock(kBlock); },
         {V::Number(Field::Offset, 0), V::Bytes(Field::BlockData, kBlockData)}},
        // Last but one: it leaves the terminal no records to collect.
        {"ClearTrades", fn::kClearTrades, [](auto& p) { p.ClearTrades(); }, {}},
        {"FinishUpgrade",
         fn::kFinishUpgrade,
         [](auto& p) {
             p.SendUpgradeBlock(kBlock);
             // The upgrade block goes first. FinishUpgrade's request is expected to carry no given
             // values.
             p.FinishUpgrade();
         },
         {}},
    };
}

// Puts a value in the form of its field's display, so both sides compare as strings. A clock
// {2009,3,7,14,5,9} shows as "2009-3-7 14:5:9", and a BCD date shows the first three parts only.
std::string Show(const FieldValue& v, FieldShow show) {
    if (show == FieldShow::BcdDate || show == FieldShow::BcdClock) {
        const CalendarTime& t = v.time;
        return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" +
               std::to_string(t.day) +
               (show == FieldShow::BcdClock
                    ? " " + std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" +
                          std::to_string(t.second)
                    : "");
    }
    // A value with bytes shows as hex, whatever its number holds.
    if (!v.bytes.empty())
        return Hex({v.bytes.begin(), v.bytes.end()});
    return std::to_string(v.number);
}

class RequestFields : public ProtocolOnSim {};

TEST_F(RequestFields, EveryRequestDecodesToTheValuesItWasGiven) {
    // Two trades on terminal 5 let the next-record cases get a record from their first read and
    // still send their second request.
    sim.line->With(5, [](vktm::sim::Terminal& t) {
        t.AddTrade({});
        t.AddTrade({});
    });
    std::set<uint8_t> covered;
    for (const RequestCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        covered.insert(c.function);
        // The poll also selects terminal 5, whose last request LastRequest(5) then reads.
        ASSERT_EQ(protocol->GetState(5), 1);  // a collection starts afresh
        c.run(*protocol);
        const std::vector<uint8_t> request = sim.LastRequest(5);
        ASSERT_FALSE(request.empty());
        // Compared as hex, so a mismatch prints both codes readably.
        ASSERT_EQ(Hex({request[0]}), Hex({c.function}));
        // The function byte is dropped; the layout decodes only the bytes after it.
        const std::span<const uint8_t> data(request.data() + 1, request.size() - 1);

        const FunctionSpec* spec = FindFunction(c.function);
        ASSERT_NE(spec, nullptr);
        const std::vector<DecodedField> fields = DecodeFields(spec->request, data);
        // Data that no request layout of the function fits decodes to no fields. Only an empty
        // request may decode to none.
        ASSERT_TRUE(data.empty() || !fields.empty()) << "no layout takes " << data.size();
        // Each data byte must fall in exactly one decoded field. A second claim fails in the loop,
        // and a byte no field claims fails after it.
        std::vector<bool> byteCovered(data.size(), false);
        std::set<Field> seen;
        for (const DecodedField& d : fields) {
            const FieldSpec& f = *d.spec;
            SCOPED_TRACE("field at " + std::to_string(f.offset));
            for (size_t i = 0; i < d.bytes.size(); ++i) {
                // The byte's index in data comes from where the field's span starts, so the span
                // must point into data.
                const size_t at = static_cast<size_t>(d.bytes.data() - data.data()) + i;
                EXPECT_FALSE(byteCovered[at]) << "byte " << at << " in two fields";
                byteCovered[at] = true;
            }
            // A fixed field takes no given value. Its bytes must equal the layout's constant.
            if (!f.fixed.empty()) {
                EXPECT_EQ(Hex({d.bytes.begin(), d.bytes.end()}),
                          Hex({f.fixed.begin(), f.fixed.end()}));
                continue;
            }
            // Looks up the given value by its Field; the first value with that Field is used.
            const auto given = std::ranges::find(c.fields, f.field, &FieldValue::field);
            // This check and the count after the loop require the layout and the case to agree
            // both ways.
            ASSERT_NE(given, c.fields.end()) << "a field the operation was not given";
            const auto decoded = ValueOf(d);
            ASSERT_TRUE(decoded.has_value());
            EXPECT_EQ(Show(*decoded, f.show), Show(*given, f.show));
            seen.insert(f.field);
        }
        EXPECT_EQ(std::ranges::count(byteCovered, false), 0) << "bytes in no field";
        // seen holds distinct Fields. Its size equal to the number of given values means each
        // given value's Field was decoded.
        EXPECT_EQ(seen.size(), c.fields.size()) << "a value given went in no field";
    }
    // A request the table knows goes out by some operation, and that operation is here.
    for (uint8_t code = 0; code < 0xFF; ++code) {
        // Codes 0 to 0xFE are looked up. A code whose spec has no request layout is passed over,
        // and so is the state poll, which runs before every case.
        const FunctionSpec* spec = FindFunction(code);
        if (spec && !spec->request.empty() && code != fn::kState) {
            EXPECT_TRUE(covered.count(code)) << "no case for " << Hex({code});
        }
    }
}

// Values that do not make one of the function's requests are not encoded at all.
TEST(RequestEncoding, RefusesValuesNoLayoutTakes) {
    const FunctionSpec& flash = *FindFunction(fn::kReadFlash);
    // A missing field, a field the function has not, bytes of the wrong width.
    EXPECT_FALSE(EncodeRequest(flash, std::vector{V::Number(Field::Sector, 1)}));
    // Step is not a field of this function.
    EXPECT_FALSE(EncodeRequest(*FindFunction(fn::kSetTask),
                               std::vector{V::Number(Field::Task, 1), V::Number(Field::Step, 0)}));
    // Five bytes where the key takes six.
    const std::array<uint8_t, 5> shortKey{};
    EXPECT_FALSE(EncodeRequest(
        *FindFunction(fn::kCardConfig),
        std::vector{V::Number(Field::BasicSector, 1), V::Number(Field::ConsumeSector, 2),
                    V::Bytes(Field::Key, shortKey)}));
    // No code of its own to send.
    EXPECT_FALSE(EncodeRequest(*FindFunction(fn::kNoRecord), {}));
}

}  // namespace
