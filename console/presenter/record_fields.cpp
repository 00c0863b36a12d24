/*
 * Turns a decoded ITradeRecord into log text and result fields. ReadTradeFields gathers the
 * record's value, time and status, and RecordLines and TradeResult build on it. RawFrameBytes
 * supplies the frame for records with an error and for the raw field. CY counts ten-thousandths of
 * a yuan, so amounts leave as rounded doubles for the log and as exact text for results.
 */
#include "record_fields.h"

#include "date_text.h"
#include "hex_text.h"
#include "printf_text.h"
#include "result_sink.h"

// CY counts ten-thousandths, so 125000 gives 12.5.
double Yuan(CY amount) {
    return static_cast<double>(amount.int64) / 10000.0;
}

// A Call that leaves the variant empty, or that gives any type other than a byte array, yields no
// bytes. The data is copied while SafeArrayAccessData holds it, using the first dimension's
// element count.
std::vector<BYTE> RawFrameBytes(const ComPtr<ITradeRecord>& record) {
    _variant_t raw;
    record.Call(&ITradeRecord::get_RawFrame, raw.Receive());
    if (raw.vt != (VT_ARRAY | VT_UI1) || !raw.parray)
        return {};
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(raw.parray, &data)))
        return {};
    const auto* bytes = static_cast<const BYTE*>(data);
    std::vector<BYTE> copy(bytes, bytes + raw.parray->rgsabound[0].cElements);
    SafeArrayUnaccessData(raw.parray);
    return copy;
}

TradeFieldValues ReadTradeFields(const ComPtr<ITradeRecord>& record) {
    const auto kept = record.As<ITradeRecordValue>();
    if (!kept)
        _com_issue_error(E_NOINTERFACE);
    cardsys::TradeRecordData value;
    // Any result other than S_OK raises, S_FALSE included.
    if (kept.Call(&ITradeRecordValue::GetRecordValue, &value) != S_OK)
        _com_issue_error(E_UNEXPECTED);  // a record that was never decoded
    TradeFieldValues f;
    f.card = value.cardNumber;
    f.terminal = value.terminal;
    f.type = value.tradeType;
    // The value is widened to int64_t before it is multiplied by 100, so cents become CY units
    // without 32-bit overflow: 1250 cents becomes 125000, that is 12.50 yuan.
    f.amount = CY{int64_t{value.amountCents} * 100};
    f.balance = CY{int64_t{value.balanceCents} * 100};
    f.serial = value.serial;
    f.cardSerial = value.cardSerial;
    f.goods = std::move(value.goods);
    record.Call(&ITradeRecord::get_TradeTime, &f.time);
    record.Call(&ITradeRecord::get_RecordStatus, &f.status);
    return f;
}

std::string YuanText(CY amount) {
    const int64_t v = amount.int64;
    // Negating in unsigned arithmetic keeps the most negative int64 in range. For 125000 the
    // fraction 5000 is whole cents and prints as "12.50". 12345 leaves 2345, which needs all four
    // places and prints as "1.2345".
    const uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    const uint64_t fraction = magnitude % 10000;
    // Terminal amounts are whole cents; other values keep all four places.
    std::string text =
        Format("%s%llu.", v < 0 ? "-" : "", static_cast<unsigned long long>(magnitude / 10000));
    text += fraction % 100 == 0 ? Format("%02llu", static_cast<unsigned long long>(fraction / 100))
                                : Format("%04llu", static_cast<unsigned long long>(fraction));
    return text;
}

namespace {

// "number:quantity" per entry, quantities in units with two decimals, as the log shows them.
std::string GoodsFieldText(const std::vector<cardsys::TradeGoodsEntry>& goods) {
    std::string text;
    for (const cardsys::TradeGoodsEntry& e : goods) {
        if (!text.empty())
            text += ' ';
        // Quantities count hundredths: number 7 with quantity 250 gives "7:2.50".
        text += Format("%d:%.2f", e.number, e.quantity / 100.0);
    }
    return text;
}

// A goods record's entries, one log block each.
std::string GoodsLines(const std::vector<cardsys::TradeGoodsEntry>& goods, LONG serial) {
    std::string text;
    for (const cardsys::TradeGoodsEntry& e : goods)
        text += Format("商品辅助记录\r\n商品编号：\t%d\t\t数量：\t%.2f\t\t流水号：%d\r\n", e.number,
                       e.quantity / 100.0, serial);
    return text;
}

}  // namespace

// The status is read first, so a record with a nonzero status is shown by its raw frame without
// ReadTradeFields ever being called.
std::string RecordLines(const ComPtr<ITradeRecord>& record) {
    LONG status = 0;
    record.Call(&ITradeRecord::get_RecordStatus, &status);
    if (status != 0)
        return "采集到一条交易记录，但存在错误。\r\n原始数据：" + HexText(RawFrameBytes(record));
    const TradeFieldValues f = ReadTradeFields(record);
    if (f.type == cardsys::kGoodsTradeType)
        return GoodsLines(f.goods, f.serial);
    return Format(
        "卡号：\t\t%u\r\n终端号：\t%d\r\n交易类型：\t消费(0x%02X)\r\n交易金额：\t%.2f\r\n"
        "余额：\t\t%.2f\r\n流水号：\t%u\r\n交易时间：\t%s\r\n",
        f.card, f.terminal, static_cast<unsigned>(f.type), Yuan(f.amount), Yuan(f.balance),
        static_cast<unsigned>(f.serial), DateText(f.time).c_str());
}

// ReadTradeFields is called whatever the status is, so this raises _com_error for a record that
// holds no decoded value.
ResultFields TradeResult(const ComPtr<ITradeRecord>& record) {
    const TradeFieldValues f = ReadTradeFields(record);
    const LONG status = f.status;
    const std::vector<BYTE> raw = RawFrameBytes(record);
    std::string hex = HexText(raw);
    // HexText ends a non-empty text with a blank, and the field drops it.
    if (!hex.empty())
        hex.pop_back();
    ResultFields r{"trade", {}};
    r.Add("type", Format("0x%02X", static_cast<unsigned>(f.type)));
    if (f.type == cardsys::kGoodsTradeType) {
        // Only the low 16 bits of the serial are kept: -1 becomes 65535.
        r.Add("serial", static_cast<int64_t>(static_cast<uint16_t>(f.serial)));
        r.Add("goods", GoodsFieldText(f.goods));
    } else {
        r.Add("card", static_cast<int64_t>(f.card))
            .Add("terminal", static_cast<int64_t>(f.terminal))
            .Add("amount", YuanText(f.amount))
            .Add("balance", YuanText(f.balance))
            .Add("card_serial", static_cast<int64_t>(f.cardSerial))
            .Add("serial", static_cast<int64_t>(static_cast<uint16_t>(f.serial)))
            .Add("time", (status & 2) ? std::string() : IsoDateText(f.time));
    }
    r.Add("status", static_cast<int64_t>(status)).Add("raw", hex);
    return r;
}
