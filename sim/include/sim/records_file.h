#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "sim/trade_record.h"

namespace vktm::sim {

// One record for the terminal at `address`, in file order.
struct RecordsFileEntry {
    uint8_t address = 0;
    StoredRecord record;
};

// Reads the seed-records text format, one record per line ('#' starts a comment):
//   trade ADDR TYPE CARD CARDSERIAL AMOUNT BALANCE YYYY-MM-DD HH:MM:SS SERIAL [collected]
//   goods ADDR SERIAL NUMBER:QUANTITY... [collected]    (quantity in hundredths)
//   raw   ADDR HEX54 [collected]                        (the 27 record bytes as they are)
// AMOUNT and BALANCE are in yuan with up to two decimals; numbers may be 0x-hex.
// Throws std::runtime_error naming the line of the first error.
std::vector<RecordsFileEntry> ParseRecords(std::istream& in);
std::vector<RecordsFileEntry> LoadRecordsFile(const std::string& path);

}  // namespace vktm::sim
