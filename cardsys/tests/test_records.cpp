// The record component through the runtime: start values, stored properties through the
// interfaces and by name, the byte array of RawFrame, and the decoded record it keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cardsys/interfaces.h"
#include "runtime/com.h"

namespace {

// Each test runs inside its own CoInitialize/CoUninitialize pair. SetUp asserts success, so a
// failed initialisation stops the test before any object is created.
class RecordComponent : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// Builds a one-dimensional byte SAFEARRAY with lower bound 0 and copies the bytes into it; the
// returned variant owns the array. It is used for RawFrame values.
_variant_t Bytes(const std::vector<BYTE>& bytes) {
    _variant_t v;
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), static_cast<BYTE*>(v.parray->pvData));
    return v;
}

// Reads only the first dimension's element count. Any other variant type, or a null array, yields
// an empty vector, so a wrong type fails the comparison instead of crashing.
std::vector<BYTE> BytesOf(const VARIANT& v) {
    if (v.vt != (VT_ARRAY | VT_UI1) || !v.parray)
        return {};
    const auto* data = static_cast<const BYTE*>(v.parray->pvData);
    return {data, data + v.parray->rgsabound[0].cElements};
}

// The GetIDsOfNames result is ignored. An unknown name leaves DISPID_UNKNOWN, which the id check
// in ExpectRoundTrips then reports.
DISPID IdOf(IDispatch* object, const char* name) {
    std::u16string text = Utf16FromUtf8(name);
    LPOLESTR names[] = {text.data()};
    DISPID id = DISPID_UNKNOWN;
    object->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// A property put needs the named argument DISPID_PROPERTYPUT next to its single value, hence one
// argument and one named argument.
HRESULT PutByName(IDispatch* object, const char* name, VARIANT value) {
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &put, 1, 1};
    return object->Invoke(IdOf(object, name), GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                          &params, nullptr, nullptr, nullptr);
}

// The Invoke result is not checked. A failed get leaves the variant empty, and the caller sees
// that as a type mismatch.
_variant_t GetByName(IDispatch* object, const char* name) {
    _variant_t result;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    object->Invoke(IdOf(object, name), GUID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                   result.Receive(), nullptr, nullptr);
    return result;
}

// Every out variable starts at a value other than the expected default, so each check proves that
// the getter really wrote zero, VT_EMPTY or an empty string.
TEST_F(RecordComponent, TradeRecordStartsEmpty) {
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    LONG status = -1, type = -1;
    ULONG card = 1;
    CY amount{1};
    DATE time = 1;
    _variant_t raw = _variant_t::Of(VT_I4, 1);
    _bstr_t text("x");
    record.Call(&ITradeRecord::get_RecordStatus, &status);
    record.Call(&ITradeRecord::get_TradeType, &type);
    record.Call(&ITradeRecord::get_CardNumber, &card);
    record.Call(&ITradeRecord::get_Amount, &amount);
    record.Call(&ITradeRecord::get_TradeTime, &time);
    record.Call(&ITradeRecord::get_RawFrame, raw.Receive());
    record.Call(&ITradeRecord::get_ErrorText, text.Receive());
    EXPECT_EQ(status, 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(card, 0u);
    EXPECT_EQ(amount.int64, 0);
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(raw.vt, VT_EMPTY);
    EXPECT_EQ(text.length(), 0u);
}

// Unlike the other fields, AuxFlag starts true; the auxiliary byte and amount start at zero.
TEST_F(RecordComponent, CategoryStartValuesMakeAPlainCategory) {
    auto category = ComPtr<ICategoryInfo>::Create(CLSID_CategoryInfo);
    VARIANT_BOOL flag = VARIANT_FALSE;
    LONG auxByte = -1;
    CY auxAmount{-1};
    category.Call(&ICategoryInfo::get_AuxFlag, &flag);
    category.Call(&ICategoryInfo::get_AuxByte, &auxByte);
    category.Call(&ICategoryInfo::get_AuxAmount, &auxAmount);
    EXPECT_EQ(flag, VARIANT_TRUE);
    EXPECT_EQ(auxByte, 0);
    EXPECT_EQ(auxAmount.int64, 0);
}

// Each property takes a value by name and gives it back; the dispatch ids follow the
// interface order.
struct PropertyCase {
    const char* name;
    DISPID id;
    _variant_t value;
};

// Each case needs three things: the name maps to the expected id, the put returns S_OK, and the
// get gives back the same variant type. Values are then compared by kind: strings by their UTF-8
// text, arrays by their bytes, booleans by boolVal, and everything else through the 8-byte union.
void ExpectRoundTrips(IDispatch* object, const std::vector<PropertyCase>& cases) {
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdOf(object, c.name), c.id);
        ASSERT_EQ(PutByName(object, c.name, c.value), S_OK);
        _variant_t back = GetByName(object, c.name);
        ASSERT_EQ(back.vt, c.value.vt);
        if (c.value.vt == VT_BSTR) {
            EXPECT_EQ(Utf8FromBstr(back.bstrVal), Utf8FromBstr(c.value.bstrVal));
        } else if (c.value.vt & VT_ARRAY) {
            EXPECT_EQ(BytesOf(back), BytesOf(c.value));
        } else if (c.value.vt == VT_BOOL) {
            EXPECT_EQ(back.boolVal, c.value.boolVal);
        } else {
            // Four-byte types set only the low half of the union, so only its low 32 bits are
            // compared; currency and dates fill all 8 bytes. For example, a VT_UI4 of 0xFEDCBA98
            // is compared as ullVal & 0xFFFFFFFF.
            const bool wide = c.value.vt == VT_CY || c.value.vt == VT_DATE;
            const uint64_t mask = wide ? ~0ull : 0xFFFFFFFFull;
            EXPECT_EQ(back.ullVal & mask, c.value.ullVal & mask);
        }
    }
}

TEST_F(RecordComponent, TradeRecordPropertiesByName) {
    auto record = ComPtr<IDispatch>::Create(CLSID_TradeRecord);
    // The values probe edges: a card number above the signed 32-bit range, a negative amount
    // (-30000 ten-thousandths, that is -3.00), OperatorNumber -1, the 0xFFFF serial, and non-ASCII
    // ErrorText.
    ExpectRoundTrips(record.get(), {
                                       {"RecordId", 1, _variant_t::Of(VT_I4, 77)},
                                       {"CardNumber", 2, _variant_t::Of(VT_UI4, 0xFEDCBA98u)},
                                       {"Amount", 3, _variant_t::Of(VT_CY, -30000)},
                                       {"EquipmentNumber", 4, _variant_t::Of(VT_I4, 12)},
                                       {"TradeTime", 5, _variant_t::Of(VT_DATE, 39879.5)},
                                       {"SerialNumber", 6, _variant_t::Of(VT_I4, 0xFFFF)},
                                       {"TradeType", 7, _variant_t::Of(VT_I4, 0x87)},
                                       {"OperatorNumber", 8, _variant_t::Of(VT_I4, -1)},
                                       {"Balance", 9, _variant_t::Of(VT_CY, 1234500)},
                                       {"RecordStatus", 10, _variant_t::Of(VT_I4, 3)},
                                       {"RawFrame", 11, Bytes({0x69, 0x01, 0x10, 0x55})},
                                       {"TerminalNumber", 12, _variant_t::Of(VT_I4, 5)},
                                       {"ErrorText", 13, _variant_t::Text("非法的日期或时间。")},
                                       {"CardSerial", 14, _variant_t::Of(VT_UI4, 7u)},
                                   });
}

TEST_F(RecordComponent, CategoryPropertiesByName) {
    auto category = ComPtr<IDispatch>::Create(CLSID_CategoryInfo);
    // CategoryName and the Reserved properties are skipped. The ids 3, 5, 6, 7, 10 and 11 show
    // that the skipped properties still hold their places in the numbering. AuxFlag is put false,
    // the opposite of its start value.
    ExpectRoundTrips(category.get(), {
                                         {"CategoryNumber", 1, _variant_t::Of(VT_I4, 3)},
                                         {"DailyLimitAmount", 3, _variant_t::Of(VT_CY, 505000)},
                                         {"BaseMoney", 5, _variant_t::Of(VT_CY, 100000)},
                                         {"AuxByte", 6, _variant_t::Of(VT_I4, 7)},
                                         {"DailyLimitCount", 7, _variant_t::Of(VT_I4, 5)},
                                         {"AuxAmount", 10, _variant_t::Of(VT_CY, 200)},
                                         {"AuxFlag", 11, _variant_t::Of(VT_BOOL, false)},
                                     });
}

TEST_F(RecordComponent, RawFrameKeepsItsOwnCopy) {
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    _variant_t bytes = Bytes({1, 2, 3});
    record.Call(&ITradeRecord::put_RawFrame, static_cast<const VARIANT&>(bytes));
    // The caller's array changes after the put, yet the getters still return 1, 2, 3, so the put
    // stored its own copy.
    static_cast<BYTE*>(bytes.parray->pvData)[0] = 9;  // the caller's array changes later

    _variant_t first, second;
    record.Call(&ITradeRecord::get_RawFrame, first.Receive());
    record.Call(&ITradeRecord::get_RawFrame, second.Receive());
    EXPECT_EQ(BytesOf(first), (std::vector<BYTE>{1, 2, 3}));
    // Distinct array pointers show that each get returns a fresh array that the caller owns.
    ASSERT_NE(first.parray, second.parray);  // each get hands out its own array
}

TEST_F(RecordComponent, RawFrameRefusesWhatIsNotAByteArray) {
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    // Only a VT_UI1 array is accepted. Text, even text that looks like hex bytes, and integers are
    // refused with DISP_E_TYPEMISMATCH.
    EXPECT_EQ(record->put_RawFrame(_variant_t::Text("69 01")), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(record->put_RawFrame(_variant_t::Of(VT_I4, 5)), DISP_E_TYPEMISMATCH);
}

// A goods record's frame: function code, length, the 27 record bytes, a check byte.
std::vector<BYTE> GoodsFrame(BYTE firstNumber) {
    // After the two header bytes come the goods trade type, then entry firstNumber with quantity
    // bytes 0x01 0x2C (300), then entry 2 with 0x00 0x05 (5). These match the {firstNumber, 300,
    // 2, 5} expected below.
    std::vector<BYTE> frame = {0x69, 27,  cardsys::kGoodsTradeType, firstNumber, 0x01, 0x2C, 0x02,
                               0x00, 0x05};
    // Pads the record to its full length with 0xFF after the two header bytes, then writes the
    // serial 0x0102 at kSerialAt. The check byte is appended last.
    frame.resize(2 + cardsys::kTradeRecordLength, 0xFF);
    frame[2 + cardsys::kSerialAt] = 0x01;
    frame[2 + cardsys::kSerialAt + 1] = 0x02;
    frame.push_back(0x5A);
    return frame;
}

// What a record filled through its properties alone hands out: its RawFrame decoded, or
// nothing when the frame holds no whole record.
TEST_F(RecordComponent, ValueOfARawFrameAlone) {
    struct Case {
        const char* name;
        std::vector<BYTE> frame;
        HRESULT result;
        std::vector<int> goods;  // number, quantity, ...
    };
    // One byte short of a whole record, so GetRecordValue answers S_FALSE and hands out no goods.
    std::vector<BYTE> cut = GoodsFrame(7);
    cut.resize(2 + cardsys::kTradeRecordLength - 1);
    for (const Case& c : std::vector<Case>{
             {"goods record", GoodsFrame(7), S_OK, {7, 300, 2, 5}},
             {"no whole record", cut, S_FALSE, {}},
             {"no frame", {}, S_FALSE, {}},
         }) {
        SCOPED_TRACE(c.name);
        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
        if (!c.frame.empty())
            record.Call(&ITradeRecord::put_RawFrame, static_cast<const VARIANT&>(Bytes(c.frame)));
        // The decoded value is read through a second interface of the same object.
        const auto kept = record.As<ITradeRecordValue>();
        ASSERT_TRUE(kept);
        cardsys::TradeRecordData value;
        EXPECT_EQ(kept->GetRecordValue(&value), c.result);
        std::vector<int> goods;
        for (const cardsys::TradeGoodsEntry& e : value.goods)
            goods.insert(goods.end(), {e.number, e.quantity});
        EXPECT_EQ(goods, c.goods);
        if (c.result == S_OK) {
            // 0x0102 comes from the two bytes that GoodsFrame writes at kSerialAt.
            EXPECT_EQ(value.serial, 0x0102);
        }
    }
}

// The value the decoding put is handed out as it is, until a new RawFrame replaces it: a
// record object is reused from one record to the next.
TEST_F(RecordComponent, ValuePutHoldsUntilTheNextRawFrame) {
    auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
    const auto kept = record.As<ITradeRecordValue>();
    ASSERT_TRUE(kept);
    record.Call(&ITradeRecord::put_RawFrame, static_cast<const VARIANT&>(Bytes(GoodsFrame(7))));
    cardsys::TradeRecordData put;
    put.tradeType = cardsys::kGoodsTradeType;
    put.goods = {{42, 1}};
    // A value put through ITradeRecordValue replaces the one decoded from the frame: one entry
    // numbered 42 instead of the frame's two entries.
    kept.Call(&ITradeRecordValue::PutRecordValue, put);
    cardsys::TradeRecordData value;
    kept.Call(&ITradeRecordValue::GetRecordValue, &value);
    ASSERT_EQ(value.goods.size(), 1u);
    EXPECT_EQ(value.goods[0].number, 42);

    // A new RawFrame discards the put value and decodes again: two entries, the first now numbered
    // 9.
    record.Call(&ITradeRecord::put_RawFrame, static_cast<const VARIANT&>(Bytes(GoodsFrame(9))));
    kept.Call(&ITradeRecordValue::GetRecordValue, &value);
    ASSERT_EQ(value.goods.size(), 2u);
    EXPECT_EQ(value.goods[0].number, 9);
}

// Each of the three classes must be found under its program id.
TEST_F(RecordComponent, ClassesAreFoundByProgId) {
    EXPECT_EQ(ClassIdFromProgId("CardSys.TradeRecord"), CLSID_TradeRecord);
    EXPECT_EQ(ClassIdFromProgId("CardSys.CategoryInfo"), CLSID_CategoryInfo);
    EXPECT_EQ(ClassIdFromProgId("CardSys.TradeStore"), CLSID_TradeStore);
}

}  // namespace
