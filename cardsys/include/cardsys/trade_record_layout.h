// The 27-byte trade record a terminal sends, and its decoding into a plain value. Plain C++:
// the console's protocol and traffic view and the record component all decode with this one
// function, so a record reads the same everywhere.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cardsys {

// Where each field sits in the record; numbers are big-endian.
inline constexpr size_t kTradeRecordLength = 27;
inline constexpr size_t kTradeTypeAt = 0;        // 1 byte
inline constexpr size_t kCardNumberAt = 1;       // 4
inline constexpr size_t kTerminalAt = 5;         // 1
inline constexpr size_t kCardSerialAt = 6;       // 4: the card's own trade count
inline constexpr size_t kAmountAt = 10;          // 4: signed cents
inline constexpr size_t kBalanceAt = 14;         // 4: signed cents
inline constexpr size_t kTimeAt = 18;            // 6: BCD year, month, day, hour, minute, second
inline constexpr size_t kRecordChecksumAt = 24;  // 1: sum of the bytes before it
inline constexpr size_t kSerialAt = 25;          // 2: the terminal's serial, not checksummed
inline constexpr size_t kTradeTimeLength = 6;

// A goods auxiliary record carries up to seven goods entries where a trade keeps its card,
// amounts and time: goods number, then the quantity in hundredths (2 bytes). The list ends at
// the first entry whose quantity starts with 0xFF.
inline constexpr uint8_t kGoodsTradeType = 0x87;
inline constexpr size_t kGoodsEntriesAt = 1;
inline constexpr size_t kGoodsEntryLength = 3;
inline constexpr size_t kMaxGoodsEntries = 7;
inline constexpr uint8_t kGoodsListEnd = 0xFF;

// Terminals writing this trade type add 0x10 to the record checksum.
inline constexpr uint8_t kLateChecksumType = 0x92;
inline constexpr uint8_t kLateChecksumOffset = 0x10;

struct TradeGoodsEntry {
    int number = 0;
    int quantity = 0;  // hundredths of a unit
};

// One record as the terminal wrote it.
struct TradeRecordData {
    std::array<uint8_t, kTradeRecordLength> bytes{};
    uint8_t tradeType = 0;
    uint32_t cardNumber = 0;
    uint8_t terminal = 0;
    uint32_t cardSerial = 0;
    int32_t amountCents = 0;
    int32_t balanceCents = 0;
    std::array<uint8_t, kTradeTimeLength> time{};  // BCD, as sent
    uint8_t checksum = 0;
    uint16_t serial = 0;
    bool checksumOk = false;
    std::vector<TradeGoodsEntry> goods;  // a goods record's entries; empty for a trade

    bool IsGoods() const { return tradeType == kGoodsTradeType; }
};

namespace record_detail {
inline uint32_t BigEndian(const uint8_t* p, size_t width) {
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value = (value << 8) | p[i];
    return value;
}
}  // namespace record_detail

// Decodes the record that ends `data` (a reply's data); nothing when the data is shorter than
// a record. A wrong record checksum is decoded all the same and shows in checksumOk.
inline std::optional<TradeRecordData> DecodeTradeRecord(std::span<const uint8_t> data) {
    using record_detail::BigEndian;
    if (data.size() < kTradeRecordLength)
        return std::nullopt;
    const uint8_t* r = data.data() + (data.size() - kTradeRecordLength);
    TradeRecordData v;
    std::copy(r, r + kTradeRecordLength, v.bytes.begin());
    v.tradeType = r[kTradeTypeAt];
    v.cardNumber = BigEndian(r + kCardNumberAt, 4);
    v.terminal = r[kTerminalAt];
    v.cardSerial = BigEndian(r + kCardSerialAt, 4);
    v.amountCents = static_cast<int32_t>(BigEndian(r + kAmountAt, 4));
    v.balanceCents = static_cast<int32_t>(BigEndian(r + kBalanceAt, 4));
    std::copy(r + kTimeAt, r + kTimeAt + kTradeTimeLength, v.time.begin());
    v.checksum = r[kRecordChecksumAt];
    v.serial = static_cast<uint16_t>(BigEndian(r + kSerialAt, 2));
    uint8_t sum = 0;
    for (size_t i = 0; i < kRecordChecksumAt; ++i)
        sum = static_cast<uint8_t>(sum + r[i]);
    v.checksumOk =
        sum == v.checksum || (v.tradeType == kLateChecksumType &&
                              sum == static_cast<uint8_t>(v.checksum + kLateChecksumOffset));
    if (v.IsGoods()) {
        for (size_t k = 0; k < kMaxGoodsEntries; ++k) {
            const uint8_t* entry = r + kGoodsEntriesAt + kGoodsEntryLength * k;
            if (entry[1] == kGoodsListEnd)
                break;
            v.goods.push_back({entry[0], static_cast<int>(BigEndian(entry + 1, 2))});
        }
    }
    return v;
}

// The data of a whole frame as the link keeps it (function code, length, data, check byte),
// bounded by the bytes there are.
inline std::span<const uint8_t> FrameData(std::span<const uint8_t> frame) {
    if (frame.size() < 2)
        return {};
    return frame.subspan(2, std::min<size_t>(frame[1], frame.size() - 2));
}

}  // namespace cardsys
