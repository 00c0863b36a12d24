/*
 * Turns an RFC 2217 setting command and its value bytes into one readable line. Commands 1 to 4
 * get a fixed name and others "COM-PORT" plus the number; the value becomes a parity name, "1.5"
 * stop bits, a big-endian number of up to four bytes, or spaced hex.
 */
#include "rfc2217_setting.h"

#include <cstdio>
#include <iterator>

namespace trelkon::rfc2217 {

namespace {

std::string CommandName(uint8_t command) {
    static const char* const kNames[] = {"", "SET-BAUDRATE", "SET-DATASIZE", "SET-PARITY",
                                         "SET-STOPSIZE"};
    // Command 0 falls through to the numbered form.
    if (command > 0 && command < std::size(kNames))
        return kNames[command];
    return "COM-PORT " + std::to_string(command);
}

std::string ValueText(uint8_t command, const std::vector<uint8_t>& value) {
    if (value.empty())
        return "（无值）";
    if (value.size() == 1 && command == kSetParity && value[0] >= 1 && value[0] <= 5) {
        static const char* const kParities[] = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
        // Value 4 gives index 3, "MARK".
        return kParities[value[0] - 1];
    }
    if (value.size() == 1 && command == kSetStopsize && value[0] == 3)
        return "1.5";
    if (value.size() <= 4) {
        uint32_t number = 0;
        for (uint8_t b : value)
            number = number << 8 | b;
        return std::to_string(number);
    }
    std::string hex;
    // Four bytes hold " XX" and its terminator.
    char byte[4];
    for (uint8_t b : value) {
        std::snprintf(byte, sizeof byte, hex.empty() ? "%02X" : " %02X", b);
        hex += byte;
    }
    return hex;
}

}  // namespace

std::string SettingText(uint8_t command, const std::vector<uint8_t>& value) {
    return CommandName(command) + " " + ValueText(command, value);
}

}  // namespace trelkon::rfc2217
