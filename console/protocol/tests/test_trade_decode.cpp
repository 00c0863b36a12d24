// DecodeTradeRecord on frames built the way the error-trade import builds them.
#include <string>

#include "cardsys/interfaces.h"
#include "com_fixture.h"
#include "record_bytes.h"
#include "terminal_protocol.h"

namespace {

// The exact texts FillRecord writes into ErrorText, so Text() can be compared with them byte for
// byte.
constexpr const char* kChecksumText = "交易记录校验码校验错误。";
constexpr const char* kDateText = "非法的日期或时间。";

// Each test gets a new protocol object and trade record; the helpers read one property back after
// a decode.
class DecodeTradeRecord : public ComTest {
  protected:
    void SetUp() override {
        ComTest::SetUp();
        protocol = std::make_unique<CTerminalProtocol>();
        record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    }
    void TearDown() override {
        // The record and protocol go first, so ComTest::TearDown runs only after every object this
        // fixture made is gone.
        record.Release();
        protocol.reset();
        ComTest::TearDown();
    }

    LONG Status() {
        // -1 stays if the getter writes nothing; no case expects that value.
        LONG status = -1;
        record.Call(&ITradeRecord::get_RecordStatus, &status);
        return status;
    }
    std::string Text() {
        _bstr_t text;
        record.Call(&ITradeRecord::get_ErrorText, text.Receive());
        return text.utf8();
    }
    DATE Time() {
        DATE time = -1;
        record.Call(&ITradeRecord::get_TradeTime, &time);
        return time;
    }

    std::unique_ptr<CTerminalProtocol> protocol;
    ComPtr<ITradeRecord> record;
};

// The third SYSTEMTIME field is the day of the week, left 0; the expected DATE comes from the same
// conversion the decoder's result is compared to.
DATE DateOf(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{y, mo, 0, d, h, mi, s, 0};
    DATE date = 0;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
    return date;
}

// status holds bit 1 for a checksum error and bit 2 for a date error, as FillRecord sets them;
// checksumDelta is the offset RecordBytes adds to the stored checksum.
struct StatusCase {
    const char* name;
    uint8_t tradeType;
    std::array<uint8_t, 6> time;
    int checksumDelta;
    LONG status;
    const char* text;
};

// BCD for 2009-03-07 14:05:09, the time FieldsComeFromTheirBytes expects.
const std::array<uint8_t, 6> kGoodTime = {0x09, 0x03, 0x07, 0x14, 0x05, 0x09};

// Type 0x92 alone accepts a checksum 0x10 below the byte sum. With both errors the status is 3,
// but the date text wins because FillRecord writes it after the checksum text. A goods record
// (0x87) skips the time entirely, so its 0xFF bytes raise no date error.
TEST_F(DecodeTradeRecord, StatusAndMessage) {
    const StatusCase cases[] = {
        {"valid", 0x01, kGoodTime, 0, 0, ""},
        {"checksum off by one", 0x01, kGoodTime, 1, 1, kChecksumText},
        {"0x92 stored 0x10 below the sum", 0x92, kGoodTime, -0x10, 0, ""},
        {"0x92 other mismatch", 0x92, kGoodTime, 1, 1, kChecksumText},
        {"0x10 allowance is only for 0x92", 0x91, kGoodTime, -0x10, 1, kChecksumText},
        {"month 0x13", 0x01, {0x09, 0x13, 0x07, 0x14, 0x05, 0x09}, 0, 2, kDateText},
        {"day 0x32", 0x01, {0x09, 0x01, 0x32, 0x14, 0x05, 0x09}, 0, 2, kDateText},
        {"hour 0x24", 0x01, {0x09, 0x01, 0x01, 0x24, 0x00, 0x00}, 0, 2, kDateText},
        {"both errors: the date message wins", 0x01, {0x09, 0x13, 0x07, 0, 0, 0}, 5, 3, kDateText},
        {"goods record with no valid time", 0x87, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 0, ""},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, because ErrorText is never cleared and would otherwise carry
        // over from the case before.
        record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        RecordFields fields;
        fields.tradeType = c.tradeType;
        fields.bcdTime = c.time;
        auto frame = FrameWithData(RecordBytes(fields, c.checksumDelta));
        // The return stays 1 even when the status flags errors; only frames that are too short or
        // cannot be decoded return 0.
        EXPECT_EQ(protocol->DecodeTradeRecord(record.get(), frame.get()), 1);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(Text(), c.text);
        // FillRecord puts a time of 0 both when the date is invalid and for a goods record.
        if (c.status & 2 || c.tradeType == 0x87) {
            EXPECT_EQ(Time(), 0.0);
        }
    }
}

// Bytes 0-23 starting with `type` and summing to `total`.
std::vector<uint8_t> SummingTo(uint8_t type, unsigned total) {
    std::vector<uint8_t> bytes{type};
    // Example: type 0x01 with total 0x1234 leaves 0x1233. Eighteen bytes of 0xFF take 4590, one
    // byte of 0x45 takes the last 69, and the remaining bytes are 0.
    unsigned rest = total - type;
    while (bytes.size() < 24) {
        // Each byte is capped at 0xFF; once rest reaches 0, the remaining bytes are 0.
        const uint8_t b = static_cast<uint8_t>(rest >= 0xFF ? 0xFF : rest);
        bytes.push_back(b);
        rest -= b;
    }
    return bytes;
}

// The checksum is the low byte of the sum, here 0x34. The value 0x24, which is 0x34 - 0x10, is
// also accepted, but only for type 0x92.
TEST_F(DecodeTradeRecord, SumOf0x1234NeedsChecksum0x34Or0x24For0x92) {
    for (auto [type, stored, checksumError] :
         {std::tuple{0x01, 0x34, 0}, std::tuple{0x01, 0x24, 1}, std::tuple{0x92, 0x24, 0},
          std::tuple{0x92, 0x34, 0}}) {
        SCOPED_TRACE(testing::Message() << std::hex << type << " " << stored);
        std::vector<uint8_t> data = SummingTo(static_cast<uint8_t>(type), 0x1234);
        // The checksum byte lands at index 24; the two bytes after it bring the data to 27.
        data.push_back(static_cast<uint8_t>(stored));
        data.insert(data.end(), {0x00, 0x01});
        auto frame = FrameWithData(data);
        protocol->DecodeTradeRecord(record.get(), frame.get());
        // Only bit 1 is checked, since the filler bytes can make the time invalid and set bit 2.
        EXPECT_EQ(Status() & 1, checksumError);
    }
}

TEST_F(DecodeTradeRecord, FieldsComeFromTheirBytes) {
    RecordFields fields;
    fields.tradeType = 0x01;
    fields.cardNumber = 0xFEDCBA98;
    fields.terminal = 0x21;
    fields.cardSerial = 0x01020304;
    fields.amountCents = 300;  // 00 00 01 2C
    fields.balanceCents = -150;
    fields.serial = 0xBEEF;
    const std::vector<uint8_t> data = RecordBytes(fields);
    // Checks the layout itself: the amount sits big-endian at bytes 10-13, so a round trip alone
    // could not hide a misplaced field.
    ASSERT_EQ(std::vector<uint8_t>(data.begin() + 10, data.begin() + 14),
              (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x2C}));
    auto frame = FrameWithData(data, 0x69);
    ASSERT_EQ(protocol->DecodeTradeRecord(record.get(), frame.get()), 1);

    ULONG card = 0, cardSerial = 0;
    LONG terminal = 0, serial = 0, type = 0;
    CY amount{}, balance{};
    _variant_t raw;
    record.Call(&ITradeRecord::get_CardNumber, &card);
    record.Call(&ITradeRecord::get_TerminalNumber, &terminal);
    record.Call(&ITradeRecord::get_CardSerial, &cardSerial);
    record.Call(&ITradeRecord::get_Amount, &amount);
    record.Call(&ITradeRecord::get_Balance, &balance);
    record.Call(&ITradeRecord::get_SerialNumber, &serial);
    record.Call(&ITradeRecord::get_TradeType, &type);
    record.Call(&ITradeRecord::get_RawFrame, raw.Receive());
    EXPECT_EQ(card, 0xFEDCBA98u);
    EXPECT_EQ(terminal, 0x21);
    EXPECT_EQ(cardSerial, 0x01020304u);
    // CY is scaled by 10000: 300 cents becomes 3.0000, stored as 30000.
    EXPECT_EQ(amount.int64, 30000);  // 3.00
    EXPECT_EQ(balance.int64, -15000);
    EXPECT_EQ(serial, 0xBEEF);
    EXPECT_EQ(type, 0x01);
    EXPECT_EQ(Time(), DateOf(2009, 3, 7, 14, 5, 9));
    EXPECT_EQ(Status(), 0);

    // The whole frame: function code, length, data, frame check byte.
    const std::vector<BYTE> bytes = BytesOf(raw);
    // 30 = function code + length byte + 27 data bytes + check byte.
    ASSERT_EQ(bytes.size(), 30u);
    EXPECT_EQ(bytes[0], 0x69);
    EXPECT_EQ(bytes[1], 27);
    EXPECT_EQ(std::vector<BYTE>(bytes.begin() + 2, bytes.end() - 1), data);
}

TEST_F(DecodeTradeRecord, ErrorTextIsNeverCleared) {
    record.Call(&ITradeRecord::put_ErrorText, _bstr_t("earlier").get());
    // A valid record sets status 0 and writes no ErrorText, so the earlier text stays; only the
    // status says it no longer applies.
    auto frame = FrameWithData(RecordBytes(RecordFields{}));
    protocol->DecodeTradeRecord(record.get(), frame.get());
    EXPECT_EQ(Status(), 0);
    EXPECT_EQ(Text(), "earlier");
}

TEST_F(DecodeTradeRecord, ShortFrameIsNotDecodedFromItsHeader) {
    std::vector<uint8_t> data = RecordBytes(RecordFields{});
    // 26 data bytes fall short of the 27 needed, so DecodeTradeRecord returns 0 before any
    // property is written.
    data.pop_back();  // 26 bytes: the card number would reach the length byte
    auto frame = FrameWithData(data, 0x69);
    record.Call(&ITradeRecord::put_RecordStatus, 7);
    EXPECT_EQ(protocol->DecodeTradeRecord(record.get(), frame.get()), 0);
    EXPECT_EQ(Status(), 7);  // untouched
}

TEST_F(DecodeTradeRecord, MissingObjectsRaiseInvalidPointer) {
    auto frame = FrameWithData(RecordBytes(RecordFields{}));
    try {
        // A null record raises E_POINTER through _com_issue_error instead of returning 0.
        protocol->DecodeTradeRecord(nullptr, frame.get());
        FAIL() << "no error raised";
    } catch (const _com_error& e) {
        EXPECT_EQ(e.Error(), E_POINTER);
    }
}

}  // namespace
