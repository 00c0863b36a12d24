#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/civil_time.h"

namespace vktm::sim {

constexpr size_t kRecordSize = 27;
constexpr uint8_t kGoodsRecordType = 0x87;
constexpr size_t kMaxGoodsEntries = 7;

// The 27 data bytes of a record reply, exactly as the terminal stores and sends them.
using RecordImage = std::array<uint8_t, kRecordSize>;

struct TradeFields {
    uint8_t type = 0x01;
    uint32_t cardNumber = 0;
    uint8_t terminal = 0;  // node address of the terminal that made the trade
    uint32_t cardSerial = 0;
    int32_t amountCents = 0;
    int32_t balanceCents = 0;
    CivilTime time;
    uint16_t serial = 0;
};

struct GoodsEntry {
    uint8_t number = 0;
    uint16_t quantity = 0;  // hundredths; a first byte of 0xFF would end the list early
};

// A record in the terminal's record area and whether a collection run has taken it.
struct StoredRecord {
    RecordImage bytes{};
    bool collected = false;
};

uint8_t RecordChecksum(const RecordImage& record);  // sum of bytes 0 to 23, mod 256

RecordImage MakeTradeRecord(const TradeFields& fields);
// A goods record carries up to seven entries (more are cut off) and the trade's serial.
RecordImage MakeGoodsRecord(std::span<const GoodsEntry> entries, uint16_t serial);

// The day (yymmdd as a number) re-collection files record `index` under: its own date, or for
// a goods record the date of the trade before it. None when the date bytes are not BCD.
std::optional<int> RecordDay(const std::vector<StoredRecord>& records, size_t index);

}  // namespace vktm::sim
