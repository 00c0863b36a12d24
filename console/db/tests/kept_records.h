// Records for the tests of collection into the database and of the outbox: trades of terminal
// 1 (or another) as the simulated terminal stores them, their 27 bytes, and a file's lines.
#pragma once

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "error_trade_line.h"
#include "sim/trade_record.h"

namespace dbflows {

// A consumption of 15.23 yuan on `card`, its time's seconds the serial.
inline vktm::sim::TradeFields Trade(uint32_t card, uint16_t serial, uint8_t terminal = 1) {
    vktm::sim::TradeFields f;
    f.type = 0x01;
    f.cardNumber = card;
    f.terminal = terminal;
    f.cardSerial = 40 + serial;
    f.amountCents = 1523;
    f.balanceCents = 48477;
    f.time = vktm::sim::CivilTime{2024, 1, 15, 10, 20, serial};
    f.serial = serial;
    return f;
}

inline ErrorTradeRecord Bytes(const vktm::sim::RecordImage& image) {
    ErrorTradeRecord r{};
    std::copy(image.begin(), image.end(), r.begin());
    return r;
}

inline std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace dbflows
