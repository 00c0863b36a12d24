/*
 * Renders frame data and trade records as text for the traffic view. FieldsText takes the fields
 * DecodeFields finds for the data, skips those without a label, and formats each through Value by
 * its FieldShow kind. The local helpers convert BCD bytes, big- and little-endian integers and
 * cent amounts. TradeRecordText lays out either a goods record or a payment record.
 */
#include "traffic_fields.h"

#include <cstdio>

namespace {

// Prints each nibble as one hex digit, so 0x25 gives "25".
std::string Bcd(uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%X%X", b >> 4, b & 0x0F);
    return text;
}

// First byte most significant: {0x01, 0x02} gives 258.
uint32_t BigEndian(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Last byte most significant: {0x01, 0x02} gives 513.
uint32_t LittleEndian(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = n; i > 0; --i)
        v = (v << 8) | p[i - 1];
    return v;
}

std::string Yuan(int32_t cents) {
    char text[32];
    // Widened so that negating the most negative int32_t cannot overflow. -5 cents gives "-0.05"
    // and 1234 gives "12.34".
    const long long c = cents;
    std::snprintf(text, sizeof text, "%s%lld.%02lld", c < 0 ? "-" : "", (c < 0 ? -c : c) / 100,
                  (c < 0 ? -c : c) % 100);
    return text;
}

// "20yy-mm-dd" from three BCD bytes.
std::string Date(const uint8_t* p) {
    return "20" + Bcd(p[0]) + "-" + Bcd(p[1]) + "-" + Bcd(p[2]);
}

// "20yy-mm-dd hh:mi:ss" from six BCD bytes.
std::string Clock(const uint8_t* p) {
    return Date(p) + " " + Bcd(p[3]) + ":" + Bcd(p[4]) + ":" + Bcd(p[5]);
}

std::string StepName(uint8_t step) {
    switch (step) {
        case fn::kFirstRecord:
            return "首条";
        case fn::kNextRecord:
            return "下一条";
        case fn::kEndRecords:
            return "结束";
        default:
            return "未知步骤 " + TrafficHex2(step);
    }
}

std::string Value(const FieldSpec& field, const uint8_t* d, size_t n) {
    switch (field.show) {
        case FieldShow::Number:
            return std::to_string(BigEndian(d, n));
        case FieldShow::NumberLE:
            return std::to_string(LittleEndian(d, n));
        case FieldShow::Hex: {
            std::string text = "0x";
            for (size_t i = 0; i < n; ++i)
                text += TrafficHex2(d[i]).substr(2);
            return text;
        }
        case FieldShow::Bytes:
            return HexBytes({d, n});
        case FieldShow::Money:
            // The unsigned value is taken as signed, so 0xFFFFFFFF shows as -0.01.
            return Yuan(static_cast<int32_t>(BigEndian(d, n)));
        case FieldShow::BcdDate:
            return Date(d);
        case FieldShow::BcdClock:
            return Clock(d);
        case FieldShow::ErrorCode:
            return TrafficHex2(d[0]) + "（" + TerminalErrorName(d[0]) + "）";
        case FieldShow::Step:
            return StepName(d[0]);
        case FieldShow::Count:
            // Shows only the length, never the contents.
            return std::to_string(n) + " 字节";
        case FieldShow::Label:
            return {};
        case FieldShow::TradeRecord: {
            const auto record = cardsys::DecodeTradeRecord({d, n});
            // A record that does not decode shows only its label.
            return record ? TradeRecordText(*record) : std::string();
        }
    }
    return {};
}

// Parts stand a space apart; a closing full-width parenthesis keeps its own room.
void Append(std::string& text, const std::string& part) {
    if (part.empty())
        return;
    if (!text.empty() && !text.ends_with("）"))
        text += ' ';
    text += part;
}

}  // namespace

std::string TrafficHex2(unsigned value) {
    char text[8];
    // Only the low byte is shown, so 0x1F0 prints 0xF0.
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string HexBytes(std::span<const uint8_t> bytes) {
    std::string text;
    char hex[4];
    for (uint8_t b : bytes) {
        // Puts a space before every byte but the first.
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", b);
        text += hex;
    }
    return text;
}

std::string FieldsText(std::span<const DataLayout> layouts, std::span<const uint8_t> data) {
    std::string text;
    for (const DecodedField& field : DecodeFields(layouts, data)) {
        if (!field.spec->label)
            continue;  // carried, never shown
        std::string part = field.spec->label;
        const std::string value = Value(*field.spec, field.bytes.data(), field.bytes.size());
        // A label with an empty value stands alone, as with FieldShow::Label, and an empty label
        // gives the value alone.
        if (!value.empty())
            part += part.empty() ? value : " " + value;
        Append(text, part);
    }
    return text;
}

std::string TradeRecordText(const cardsys::TradeRecordData& r) {
    std::string text;
    if (r.IsGoods()) {
        text = "商品辅助记录 流水号 " + std::to_string(r.serial) + " 商品";
        for (const cardsys::TradeGoodsEntry& e : r.goods) {
            char entry[32];
            // Quantity is in hundredths, so 250 prints as 2.50.
            std::snprintf(entry, sizeof entry, " %d:%d.%02d", e.number, e.quantity / 100,
                          e.quantity % 100);
            text += entry;
        }
        if (r.goods.empty())
            text += " 无";
    } else {
        text = "交易类型 " + TrafficHex2(r.tradeType) + " 卡号 " + std::to_string(r.cardNumber) +
               " 终端号 " + std::to_string(r.terminal) + " 卡流水号 " +
               std::to_string(r.cardSerial) + " 交易金额 " + Yuan(r.amountCents) + " 余额 " +
               Yuan(r.balanceCents) + " 交易时间 " + Clock(r.time.data()) + " 流水号 " +
               std::to_string(r.serial);
    }
    if (!r.checksumOk)
        text += " 记录校验错";
    return text;
}
