// Builds the 27 data bytes of a trade-record reply from its fields.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// Field order here is the order RecordBytes writes them: 1 + 4 + 1 + 4 + 4 + 4 + 6 = 24 summed
// bytes, then the checksum byte and the 2-byte serial, 27 in all.
struct RecordFields {
    uint8_t tradeType = 0x01;
    uint32_t cardNumber = 0x00012345;
    uint8_t terminal = 5;
    uint32_t cardSerial = 0x00000102;
    int32_t amountCents = 300;
    int32_t balanceCents = 12345;
    std::array<uint8_t, 6> bcdTime = {0x09, 0x03, 0x07, 0x14, 0x05, 0x09};
    uint16_t serial = 0x0A0B;
};

// Writes the low `width` bytes, most significant first, and drops any higher bytes; 0x0A0B with
// width 2 gives 0A 0B.
inline void PutBigEndian(std::vector<uint8_t>& out, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Sum modulo 256 of the first 24 bytes; the record must already hold at least 24.
inline uint8_t RecordSum(const std::vector<uint8_t>& record) {
    uint8_t sum = 0;
    for (int i = 0; i < 24; ++i)
        sum = static_cast<uint8_t>(sum + record[i]);
    return sum;
}

// The record with its checksum byte set to the sum plus `checksumDelta`.
inline std::vector<uint8_t> RecordBytes(const RecordFields& f, int checksumDelta = 0) {
    std::vector<uint8_t> out;
    out.push_back(f.tradeType);
    PutBigEndian(out, f.cardNumber, 4);
    out.push_back(f.terminal);
    PutBigEndian(out, f.cardSerial, 4);
    // Negative amounts go out as their two's-complement bytes.
    PutBigEndian(out, static_cast<uint32_t>(f.amountCents), 4);
    PutBigEndian(out, static_cast<uint32_t>(f.balanceCents), 4);
    out.insert(out.end(), f.bcdTime.begin(), f.bcdTime.end());
    // A nonzero delta gives a deliberately wrong checksum; delta 1 writes the sum plus 1, wrapping
    // at 256.
    out.push_back(static_cast<uint8_t>(RecordSum(out) + checksumDelta));
    PutBigEndian(out, f.serial, 2);
    return out;
}
