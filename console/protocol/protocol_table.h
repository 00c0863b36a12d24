// The terminal protocol as the console speaks it, in one place: every function code, its name,
// its time-out, the fields of its request and reply data, and the codes that may answer it.
// The protocol operations build their requests from field values through this table
// (EncodeRequest), and the traffic decoder shows frames by the same fields (DecodeFields).
// Plain C++.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bcd_clock.h"
#include "cardsys/trade_record_layout.h"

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

// How a field's bytes are shown, and so how its value is put into them.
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

// The value of a request field an operation fills in; None for a field of fixed bytes or one
// only shown.
enum class Field : uint8_t {
    None,
    Clock,
    Step,
    From,
    To,
    AuxFlag,
    BaseMoney,
    DailyLimit,
    LimitCount,
    AuxByte,
    AuxAmount,
    Category,
    BasicSector,
    ConsumeSector,
    Key,
    Task,
    Sector,
    FlashAddress,
    FlashLength,
    DaySum,
    FileHeader,
    Offset,
    BlockData,
};

// One field of a frame's data. A width of 0 takes the rest of the data.
struct FieldSpec {
    size_t offset;
    size_t width;
    const char* label;  // shown before the value; may be empty; nullptr: never shown
    FieldShow show;
    Field field = Field::None;
    std::span<const uint8_t> fixed = {};  // bytes the field always carries (a confirmation)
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
    int32_t timeoutMs;  // how long its reply may take; 0 for a code only ever received
    std::span<const DataLayout> request;
    std::span<const DataLayout> reply;
    // Codes that may answer this request besides its own.
    std::span<const uint8_t> otherAnswers;
};

// A value for a request field, or one read back from data: a number (numbers, money in cents,
// steps), bytes, or a calendar time (BCD dates and clocks).
struct FieldValue {
    Field field = Field::None;
    int64_t number = 0;
    std::span<const uint8_t> bytes = {};
    CalendarTime time = {};

    static FieldValue Number(Field f, int64_t n) { return {f, n, {}, {}}; }
    static FieldValue Bytes(Field f, std::span<const uint8_t> b) { return {f, 0, b, {}}; }
    static FieldValue Time(Field f, const CalendarTime& t) { return {f, 0, {}, t}; }
};

// A field found in data, and its bytes there.
struct DecodedField {
    const FieldSpec* spec;
    std::span<const uint8_t> bytes;
};

namespace protocol_entries {

using S = FieldShow;
using F = Field;

inline constexpr size_t kAny = 255;

// The confirmations some requests carry, and the unused bytes of a category.
inline constexpr uint8_t kClearConfirm[] = {0xAA, 0x55};
inline constexpr uint8_t kUpgradeConfirm[] = {0xAA, 0x55, 0xBB, 0x44};
inline constexpr uint8_t kCategoryFill[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Request and reply fields, named after the function they belong to.
inline constexpr FieldSpec kStateFields[] = {
    {0, 1, "地址", S::Number}, {1, 1, "错误码", S::ErrorCode}, {2, 1, "请求码", S::Hex}};
inline constexpr FieldSpec kVersionFields[] = {{0, 2, "版本", S::Hex}};
inline constexpr FieldSpec kClockFields[] = {{0, 6, "", S::BcdClock, F::Clock}};
inline constexpr FieldSpec kClearFields[] = {{0, 2, "确认", S::Bytes, F::None, kClearConfirm}};
inline constexpr FieldSpec kStepFields[] = {{0, 1, "", S::Step, F::Step}};
inline constexpr FieldSpec kDateRangeFields[] = {{0, 3, "", S::BcdDate, F::From},
                                                 {3, 3, "至", S::BcdDate, F::To}};
inline constexpr FieldSpec kRecordFields[] = {{0, cardsys::kTradeRecordLength, "", S::TradeRecord}};
inline constexpr FieldSpec kRecordsEndFields[] = {{0, 0, "结束", S::Label}};
// Flag, base amount, limit, count, aux byte, six unused bytes, aux amount, then the number.
inline constexpr FieldSpec kSetCategoryFields[] = {
    {21, 1, "类别", S::Number, F::Category},
    {1, 4, "基本金额", S::Money, F::BaseMoney},
    {5, 4, "限额", S::Money, F::DailyLimit},
    {0, 1, nullptr, S::Number, F::AuxFlag},
    {9, 1, nullptr, S::Number, F::LimitCount},
    {10, 1, nullptr, S::Number, F::AuxByte},
    {11, 6, nullptr, S::Bytes, F::None, kCategoryFill},
    {17, 4, nullptr, S::Money, F::AuxAmount}};
inline constexpr FieldSpec kCategoryNumberFields[] = {{0, 1, "类别", S::Number, F::Category}};
inline constexpr FieldSpec kCategoryFields[] = {
    {0, 1, "类别", S::Number}, {1, 4, "基本金额", S::Money}, {5, 4, "限额", S::Money}};
// Sectors, then the key twice.
inline constexpr FieldSpec kCardConfigFields[] = {{0, 1, "基本扇区", S::Number, F::BasicSector},
                                                  {1, 1, "消费扇区", S::Number, F::ConsumeSector},
                                                  {2, 6, nullptr, S::Bytes, F::Key},
                                                  {8, 6, nullptr, S::Bytes, F::Key}};
inline constexpr FieldSpec kTaskFields[] = {{0, 4, "任务号", S::Number, F::Task}};
// A sector number of one byte, or of two above 255.
inline constexpr FieldSpec kFlashShortFields[] = {{0, 1, "扇区", S::Number, F::Sector},
                                                  {1, 2, "地址", S::Number, F::FlashAddress},
                                                  {3, 1, "长度", S::Number, F::FlashLength}};
inline constexpr FieldSpec kFlashLongFields[] = {{0, 2, "扇区", S::Number, F::Sector},
                                                 {2, 2, "地址", S::Number, F::FlashAddress},
                                                 {4, 1, "长度", S::Number, F::FlashLength}};
inline constexpr FieldSpec kFlashDataFields[] = {{0, 0, "", S::Count}};
inline constexpr FieldSpec kDaySumFields[] = {{0, 4, "金额", S::Money, F::DaySum}};
inline constexpr FieldSpec kGidFields[] = {{0, 8, "GID", S::Bytes}};
inline constexpr FieldSpec kFileHeaderFields[] = {{0, 0, "文件头", S::Label, F::FileHeader}};
// Offset (little-endian), then 1 to 124 data bytes; the reply echoes the offset.
inline constexpr FieldSpec kBlockFields[] = {{0, 4, "偏移", S::NumberLE, F::Offset},
                                             {4, 0, "数据", S::Count, F::BlockData}};
inline constexpr FieldSpec kBlockEchoFields[] = {{0, 4, "偏移", S::NumberLE}};
inline constexpr FieldSpec kUpgradeConfirmFields[] = {
    {0, 4, "确认", S::Bytes, F::None, kUpgradeConfirm}};
inline constexpr FieldSpec kNoRecordFields[] = {{0, 0, "无记录", S::Label}};

inline constexpr DataLayout kNone[] = {{0, 0, {}}};
inline constexpr DataLayout kStateData[] = {{3, 3, kStateFields}};
inline constexpr DataLayout kVersionData[] = {{2, 2, kVersionFields}};
inline constexpr DataLayout kClockData[] = {{6, 6, kClockFields}};
inline constexpr DataLayout kClearData[] = {{2, 2, kClearFields}};
inline constexpr DataLayout kCollectData[] = {{1, 1, kStepFields}};
inline constexpr DataLayout kRecollectData[] = {{6, 6, kDateRangeFields}, {1, 1, kStepFields}};
inline constexpr DataLayout kRecordData[] = {
    {cardsys::kTradeRecordLength, cardsys::kTradeRecordLength, kRecordFields},
    {0, 0, kRecordsEndFields}};
inline constexpr DataLayout kSetCategoryData[] = {{22, 22, kSetCategoryFields}};
inline constexpr DataLayout kCategoryNumberData[] = {{1, 1, kCategoryNumberFields}};
inline constexpr DataLayout kCategoryData[] = {{9, kAny, kCategoryFields}};
inline constexpr DataLayout kCardConfigData[] = {{2, kAny, kCardConfigFields}};
inline constexpr DataLayout kTaskData[] = {{4, 4, kTaskFields}};
inline constexpr DataLayout kFlashRequestData[] = {{4, 4, kFlashShortFields},
                                                   {5, 5, kFlashLongFields}};
inline constexpr DataLayout kFlashData[] = {{0, kAny, kFlashDataFields}};
inline constexpr DataLayout kDaySumData[] = {{4, 4, kDaySumFields}};
inline constexpr DataLayout kGidData[] = {{8, 8, kGidFields}};
inline constexpr DataLayout kFileHeaderData[] = {{24, 24, kFileHeaderFields}};
inline constexpr DataLayout kBlockData[] = {{5, kAny, kBlockFields}};
inline constexpr DataLayout kBlockEchoData[] = {{4, kAny, kBlockEchoFields}};
inline constexpr DataLayout kUpgradeConfirmData[] = {{4, 4, kUpgradeConfirmFields}};
inline constexpr DataLayout kNoRecordData[] = {{0, kAny, kNoRecordFields}};

inline constexpr uint8_t kNoRecordAnswer[] = {fn::kNoRecord};
// A re-collected record comes with the collection's code.
inline constexpr uint8_t kRecollectAnswers[] = {fn::kCollect, fn::kNoRecollect};

// Read time-outs, in milliseconds.
inline constexpr int32_t kStatePoll = 2000;
inline constexpr int32_t kCommand = 3000;

inline constexpr FunctionSpec kFunctions[] = {
    {fn::kState, "状态应答", kStatePoll, kNone, kStateData, {}},
    {fn::kVersion, "读版本", kCommand, kNone, kVersionData, {}},
    {fn::kReadClock, "读时钟", kCommand, kNone, kClockData, {}},
    {fn::kSetClock, "设置时钟", kCommand, kClockData, kNone, {}},
    {fn::kClearTrades, "清除交易记录", 60000, kClearData, kNone, {}},
    {fn::kCollect, "采集交易记录", kCommand, kCollectData, kRecordData, kNoRecordAnswer},
    {fn::kRecollect, "重采交易记录", kCommand, kRecollectData, kRecordData, kRecollectAnswers},
    {fn::kSetCategory, "设置人员类别", 8000, kSetCategoryData, kNone, {}},
    {fn::kGetCategory, "读取人员类别", kCommand, kCategoryNumberData, kCategoryData, {}},
    {fn::kCardConfig, "卡密钥配置", kCommand, kCardConfigData, kNone, {}},
    {fn::kReadTask, "读任务号", kCommand, kNone, kTaskData, kNoRecordAnswer},
    {fn::kSetTask, "设置任务号", kCommand, kTaskData, kNone, {}},
    {fn::kReadFlash, "读FLASH", kCommand, kFlashRequestData, kFlashData, {}},
    {fn::kSetDaySum, "设置日收入统计金额", kCommand, kDaySumData, kNone, {}},
    {fn::kReadGid, "读GID", kCommand, kNone, kGidData, {}},
    {fn::kVoiceStart, "语音文件开始", 6000, kFileHeaderData, kNone, {}},
    {fn::kVoiceBlock, "语音数据块", 300, kBlockData, kBlockEchoData, {}},
    {fn::kClearVoices, "清除语音", 3000, kNone, kNone, {}},
    {fn::kFontIconBlock, "字库图标数据块", 6000, kBlockData, kBlockEchoData, {}},
    {fn::kFontIconStart, "字库图标文件开始", 300, kFileHeaderData, kNone, {}},
    {fn::kClearFontIcons, "清除字库图标", 9000, kNone, kNone, {}},
    {fn::kFinishUpgrade, "完成升级", 6000, kUpgradeConfirmData, kNone, {}},
    {fn::kUpgradeBlock, "升级数据块", 6000, kBlockData, kBlockEchoData, {}},
    {fn::kNoRecord, "采集无记录", 0, {}, kNoRecordData, {}},
    {fn::kNoRecollect, "重采无记录", 0, {}, kNoRecordData, {}},
};

}  // namespace protocol_entries

// The read time-out of a command that names no function of its own.
inline constexpr int32_t kCommandTimeoutMs = protocol_entries::kCommand;

// The entry of `code`; nullptr for a code the console does not use.
constexpr const FunctionSpec* FindFunction(uint8_t code) {
    const auto& all = protocol_entries::kFunctions;
    const auto* found = std::find_if(std::begin(all), std::end(all),
                                     [code](const FunctionSpec& f) { return f.code == code; });
    return found == std::end(all) ? nullptr : found;
}
// The time-out of `code`'s entry, for names that must be constant.
// (No pointer compared here: sanitizers make such a comparison non-constant.)
constexpr int32_t FunctionTimeout(uint8_t code) {
    for (const FunctionSpec& f : protocol_entries::kFunctions)
        if (f.code == code)
            return f.timeoutMs;
    return 0;
}
// Whether a reply with code `reply` answers a request with code `request`.
bool ReplyAnswers(uint8_t request, uint8_t reply);
// The layout among `layouts` for data of `length` bytes; nullptr when none fits.
const DataLayout* LayoutFor(std::span<const DataLayout> layouts, size_t length);
// "数值无效" for the terminal's error code 0x04.
std::string TerminalErrorName(uint8_t code);

// The request data of `spec` holding `values`. The layout is the first of its request layouts
// whose fields are exactly those given, preferring one whose numbers all fit their widths
// (a sector above 255 takes two bytes); a number wider than every layout's field goes in by its
// low bytes. Empty when no layout has these fields, a field of fixed width gets bytes of
// another length, or the data would not fit the layouts' lengths.
std::optional<std::vector<uint8_t>> EncodeRequest(const FunctionSpec& spec,
                                                  std::span<const FieldValue> values);
// The fields of `data` by the layout among `layouts` that fits its length, in the layout's
// order: every field whose bytes lie within the data, also those never shown.
std::vector<DecodedField> DecodeFields(std::span<const DataLayout> layouts,
                                       std::span<const uint8_t> data);
// The value a decoded field holds, as an operation would give it: a number for numbers,
// money and steps, a time for BCD dates and clocks (empty when not BCD), the bytes otherwise.
std::optional<FieldValue> ValueOf(const DecodedField& decoded);
