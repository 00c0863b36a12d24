// The serial settings of RFC 2217's COM-PORT-OPTION, and their names as a person reads them
// in a trace or an error: "SET-BAUDRATE 9600", "SET-PARITY MARK".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trelkon::rfc2217 {

constexpr uint8_t kComPort = 44;

constexpr uint8_t kSetBaudrate = 1;
constexpr uint8_t kSetDatasize = 2;
constexpr uint8_t kSetParity = 3;
constexpr uint8_t kSetStopsize = 4;
constexpr uint8_t kServerOffset = 100;  // a server's answer to command c is c + 100

constexpr uint8_t kParityMark = 4;
constexpr uint8_t kParitySpace = 5;

// The command and its value: a number, or a parity's name.
std::string SettingText(uint8_t command, const std::vector<uint8_t>& value);

}  // namespace trelkon::rfc2217
