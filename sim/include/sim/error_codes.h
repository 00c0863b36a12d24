#pragma once

#include <cstdint>

namespace vktm::sim {

// Error codes a terminal reports in its state reply for the last request it refused. A
// refused request gets no answer; the next state poll tells why.
namespace error {
constexpr uint8_t kNone = 0x00;            // the last request was carried out
constexpr uint8_t kUnknownCommand = 0x01;  // function code the terminal does not know
constexpr uint8_t kBadLength = 0x02;       // data length wrong for the command
constexpr uint8_t kBadConfirm = 0x03;      // confirmation bytes wrong (AA 55, AA 55 BB 44, key)
constexpr uint8_t kBadValue = 0x04;        // invalid date/time, flash range or sub-command
constexpr uint8_t kNoFile = 0x05;          // block or finish without a started file/image
constexpr uint8_t kBadBlock = 0x06;        // block leaves a hole or passes the announced length
}  // namespace error

}  // namespace vktm::sim
