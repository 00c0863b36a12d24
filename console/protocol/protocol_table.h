// The terminal protocol as the console speaks it, in one place: every function code, its name,
// the fields of its request and reply data, and the codes that may answer it. The protocol
// operations send by these codes, and the traffic decoder shows frames by these fields. Plain
// C++.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace fn {

inline constexpr uint8_t kState = 0x61;  // a terminal's answer to its address byte
inline constexpr uint8_t kVersion = 0x62;
inline constexpr uint8_t kReadClock = 0x66;
inline constexpr uint8_t kSetClock = 0x67;
inline constexpr uint8_t kClearTrades = 0x68;
inline constexpr uint8_t kCollect = 0x69;
inline constexpr uint8_t kRecollect = 0x6A;
inline constexpr uint8_t kSetCategory = 0x6D;
inline constexpr uint8_t kGetCategory = 0x6E;
inline constexpr uint8_t kCardConfig = 0x70;
inline constexpr uint8_t kReadTask = 0x73;
inline constexpr uint8_t kSetTask = 0x74;
inline constexpr uint8_t kReadFlash = 0x75;
inline constexpr uint8_t kSetDaySum = 0x76;
inline constexpr uint8_t kReadGid = 0x77;
inline constexpr uint8_t kVoiceStart = 0x5C;
inline constexpr uint8_t kVoiceBlock = 0x5D;
inline constexpr uint8_t kClearVoices = 0x5E;
inline constexpr uint8_t kFontIconBlock = 0x37;
inline constexpr uint8_t kFontIconStart = 0x38;
inline constexpr uint8_t kClearFontIcons = 0x39;
inline constexpr uint8_t kFinishUpgrade = 0x3A;
inline constexpr uint8_t kUpgradeBlock = 0x3B;
// Answers in place of the request's own code: no record to collect, or no task number set.
inline constexpr uint8_t kNoRecord = 0xE9;
inline constexpr uint8_t kNoRecollect = 0xEA;

// The one data byte of a collection request after the first.
inline constexpr uint8_t kFirstRecord = 0x00;
inline constexpr uint8_t kNextRecord = 0x10;
inline constexpr uint8_t kEndRecords = 0x11;

}  // namespace fn

// How a field's bytes are shown.
enum class FieldShow : uint8_t {
    Number,       // big-endian unsigned: "任务号 256"
    NumberLE,     // little-endian unsigned (download offsets)
    Hex,          // "0x0300", the bytes run together
    Bytes,        // "56 4B 00", each byte apart
    Money,        // signed cents, big-endian: "123.45"
    BcdDate,      // three BCD bytes: "2021-11-04"
    BcdClock,     // six BCD bytes: "2021-11-04 08:30:05"
    ErrorCode,    // "0x04（数值无效）"
    Step,         // collection step: "首条", "下一条", "结束"
    Count,        // the number of bytes: "3 字节"
    Label,        // the label alone, no bytes read
    TradeRecord,  // the record that ends the data (cardsys/trade_record_layout.h)
};

// One field of a frame's data. A width of 0 takes the rest of the data.
struct FieldSpec {
    size_t offset;
    size_t width;
    const char* label;  // shown before the value; may be empty
    FieldShow show;
};

// The fields of data of a given length, in the order they are shown.
struct DataLayout {
    size_t minLength;
    size_t maxLength;
    std::span<const FieldSpec> fields;
};

struct FunctionSpec {
    uint8_t code;
    const char* name;
    std::span<const DataLayout> request;
    std::span<const DataLayout> reply;
    // Codes that may answer this request besides its own.
    std::span<const uint8_t> otherAnswers;
};

// The entry of `code`; nullptr for a code the console does not use.
const FunctionSpec* FindFunction(uint8_t code);
// Whether a reply with code `reply` answers a request with code `request`.
bool ReplyAnswers(uint8_t request, uint8_t reply);
// The layout among `layouts` for data of `length` bytes; nullptr when none fits.
const DataLayout* LayoutFor(std::span<const DataLayout> layouts, size_t length);
// "数值无效" for the terminal's error code 0x04.
std::string TerminalErrorName(uint8_t code);
