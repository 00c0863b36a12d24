/*
 * Builds the fixed-layout record images a terminal stores, and finds the trade day of a stored
 * record. A trade record holds type, card number, terminal, card serial, amount and balance in
 * bytes 0 to 17, BCD date and time in 18 to 23, a checksum of bytes 0 to 23 at 24 and the serial
 * at 25. A goods record uses the same checksum and serial places, packs three-byte entries after
 * its type byte, and sets unused bytes to 0xFF. RecordDay links a goods record back to the trade
 * before it.
 */
#include "sim/trade_record.h"

#include <algorithm>

namespace vktm::sim {
namespace {

void PutBE(RecordImage& r, size_t pos, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        r[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

}  // namespace

// The low eight bits of the sum of bytes 0 to 23; bytes summing to 0x1F3 give 0xF3.
uint8_t RecordChecksum(const RecordImage& record) {
    unsigned sum = 0;
    for (size_t i = 0; i < 24; ++i) {
        sum += record[i];
    }
    return static_cast<uint8_t>(sum);
}

RecordImage MakeTradeRecord(const TradeFields& f) {
    RecordImage r{};
    r[0] = f.type;
    PutBE(r, 1, f.cardNumber, 4);
    r[5] = f.terminal;
    PutBE(r, 6, f.cardSerial, 4);
    PutBE(r, 10, static_cast<uint32_t>(f.amountCents), 4);
    PutBE(r, 14, static_cast<uint32_t>(f.balanceCents), 4);
    r[18] = ToBcd(f.time.year);
    r[19] = ToBcd(f.time.month);
    r[20] = ToBcd(f.time.day);
    r[21] = ToBcd(f.time.hour);
    r[22] = ToBcd(f.time.minute);
    r[23] = ToBcd(f.time.second);
    r[24] = RecordChecksum(r);
    PutBE(r, 25, f.serial, 2);
    return r;
}

RecordImage MakeGoodsRecord(std::span<const GoodsEntry> entries, uint16_t serial) {
    RecordImage r{};
    std::fill(r.begin(), r.begin() + 24, 0xFF);
    r[0] = kGoodsRecordType;
    const size_t n = std::min(entries.size(), kMaxGoodsEntries);
    for (size_t k = 0; k < n; ++k) {
        // Entry k fills bytes 1+3k to 3+3k: its number, then a big-endian two-byte quantity.
        const size_t at = 1 + 3 * k;
        r[at] = entries[k].number;
        PutBE(r, at + 1, entries[k].quantity, 2);
    }
    r[24] = RecordChecksum(r);
    PutBE(r, 25, serial, 2);
    return r;
}

std::optional<int> RecordDay(const std::vector<StoredRecord>& records, size_t index) {
    if (index >= records.size()) {
        return std::nullopt;
    }
    // A goods record has no date of its own; it belongs to the trade stored before it.
    size_t i = index;
    // Steps back over goods records to the nearest trade; if a run of goods records reaches index
    // 0, there is no day.
    while (records[i].bytes[0] == kGoodsRecordType) {
        if (i == 0) {
            return std::nullopt;
        }
        --i;
    }
    const RecordImage& r = records[i].bytes;
    const auto y = FromBcd(r[18]);
    const auto m = FromBcd(r[19]);
    const auto d = FromBcd(r[20]);
    if (!y || !m || !d) {
        return std::nullopt;
    }
    // The day is year*10000 + month*100 + day from the BCD fields, so later days compare larger.
    return *y * 10000 + *m * 100 + *d;
}

}  // namespace vktm::sim
