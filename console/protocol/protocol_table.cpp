#include "protocol_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cardsys/trade_record_layout.h"

namespace {

using S = FieldShow;

constexpr size_t kAny = 255;

// Request and reply fields, named after the function they belong to.
constexpr FieldSpec kStateFields[] = {
    {0, 1, "地址", S::Number}, {1, 1, "错误码", S::ErrorCode}, {2, 1, "请求码", S::Hex}};
constexpr FieldSpec kVersionFields[] = {{0, 2, "版本", S::Hex}};
constexpr FieldSpec kClockFields[] = {{0, 6, "", S::BcdClock}};
constexpr FieldSpec kClearFields[] = {{0, 2, "确认", S::Bytes}};
constexpr FieldSpec kStepFields[] = {{0, 1, "", S::Step}};
constexpr FieldSpec kDateRangeFields[] = {{0, 3, "", S::BcdDate}, {3, 3, "至", S::BcdDate}};
constexpr FieldSpec kRecordFields[] = {{0, cardsys::kTradeRecordLength, "", S::TradeRecord}};
constexpr FieldSpec kRecordsEndFields[] = {{0, 0, "结束", S::Label}};
// Flag, base amount, limit, count, aux byte, six unused bytes, aux amount, then the number.
constexpr FieldSpec kSetCategoryFields[] = {
    {21, 1, "类别", S::Number}, {1, 4, "基本金额", S::Money}, {5, 4, "限额", S::Money}};
constexpr FieldSpec kCategoryNumberFields[] = {{0, 1, "类别", S::Number}};
constexpr FieldSpec kCategoryFields[] = {
    {0, 1, "类别", S::Number}, {1, 4, "基本金额", S::Money}, {5, 4, "限额", S::Money}};
// Sectors, then the key twice.
constexpr FieldSpec kCardConfigFields[] = {{0, 1, "基本扇区", S::Number},
                                           {1, 1, "消费扇区", S::Number}};
constexpr FieldSpec kTaskFields[] = {{0, 4, "任务号", S::Number}};
// A sector number of one byte, or of two above 255.
constexpr FieldSpec kFlashShortFields[] = {
    {0, 1, "扇区", S::Number}, {1, 2, "地址", S::Number}, {3, 1, "长度", S::Number}};
constexpr FieldSpec kFlashLongFields[] = {
    {0, 2, "扇区", S::Number}, {2, 2, "地址", S::Number}, {4, 1, "长度", S::Number}};
constexpr FieldSpec kFlashDataFields[] = {{0, 0, "", S::Count}};
constexpr FieldSpec kDaySumFields[] = {{0, 4, "金额", S::Money}};
constexpr FieldSpec kGidFields[] = {{0, 8, "GID", S::Bytes}};
constexpr FieldSpec kFileHeaderFields[] = {{0, 0, "文件头", S::Label}};
// Offset (little-endian), then 1 to 124 data bytes; the reply echoes the offset.
constexpr FieldSpec kBlockFields[] = {{0, 4, "偏移", S::NumberLE}, {4, 0, "数据", S::Count}};
constexpr FieldSpec kBlockEchoFields[] = {{0, 4, "偏移", S::NumberLE}};
constexpr FieldSpec kUpgradeConfirmFields[] = {{0, 4, "确认", S::Bytes}};
constexpr FieldSpec kNoRecordFields[] = {{0, 0, "无记录", S::Label}};

constexpr DataLayout kNone[] = {{0, 0, {}}};
constexpr DataLayout kStateData[] = {{3, 3, kStateFields}};
constexpr DataLayout kVersionData[] = {{2, 2, kVersionFields}};
constexpr DataLayout kClockData[] = {{6, 6, kClockFields}};
constexpr DataLayout kClearData[] = {{2, 2, kClearFields}};
constexpr DataLayout kCollectData[] = {{1, 1, kStepFields}};
constexpr DataLayout kRecollectData[] = {{6, 6, kDateRangeFields}, {1, 1, kStepFields}};
constexpr DataLayout kRecordData[] = {
    {cardsys::kTradeRecordLength, cardsys::kTradeRecordLength, kRecordFields},
    {0, 0, kRecordsEndFields}};
constexpr DataLayout kSetCategoryData[] = {{22, 22, kSetCategoryFields}};
constexpr DataLayout kCategoryNumberData[] = {{1, 1, kCategoryNumberFields}};
constexpr DataLayout kCategoryData[] = {{9, kAny, kCategoryFields}};
constexpr DataLayout kCardConfigData[] = {{2, kAny, kCardConfigFields}};
constexpr DataLayout kTaskData[] = {{4, 4, kTaskFields}};
constexpr DataLayout kFlashRequestData[] = {{4, 4, kFlashShortFields}, {5, 5, kFlashLongFields}};
constexpr DataLayout kFlashData[] = {{0, kAny, kFlashDataFields}};
constexpr DataLayout kDaySumData[] = {{4, 4, kDaySumFields}};
constexpr DataLayout kGidData[] = {{8, 8, kGidFields}};
constexpr DataLayout kFileHeaderData[] = {{24, 24, kFileHeaderFields}};
constexpr DataLayout kBlockData[] = {{5, kAny, kBlockFields}};
constexpr DataLayout kBlockEchoData[] = {{4, kAny, kBlockEchoFields}};
constexpr DataLayout kUpgradeConfirmData[] = {{4, 4, kUpgradeConfirmFields}};
constexpr DataLayout kNoRecordData[] = {{0, kAny, kNoRecordFields}};

constexpr uint8_t kNoRecordAnswer[] = {fn::kNoRecord};
// A re-collected record comes with the collection's code.
constexpr uint8_t kRecollectAnswers[] = {fn::kCollect, fn::kNoRecollect};

constexpr FunctionSpec kFunctions[] = {
    {fn::kState, "状态应答", kNone, kStateData, {}},
    {fn::kVersion, "读版本", kNone, kVersionData, {}},
    {fn::kReadClock, "读时钟", kNone, kClockData, {}},
    {fn::kSetClock, "设置时钟", kClockData, kNone, {}},
    {fn::kClearTrades, "清除交易记录", kClearData, kNone, {}},
    {fn::kCollect, "采集交易记录", kCollectData, kRecordData, kNoRecordAnswer},
    {fn::kRecollect, "重采交易记录", kRecollectData, kRecordData, kRecollectAnswers},
    {fn::kSetCategory, "设置人员类别", kSetCategoryData, kNone, {}},
    {fn::kGetCategory, "读取人员类别", kCategoryNumberData, kCategoryData, {}},
    {fn::kCardConfig, "卡密钥配置", kCardConfigData, kNone, {}},
    {fn::kReadTask, "读任务号", kNone, kTaskData, kNoRecordAnswer},
    {fn::kSetTask, "设置任务号", kTaskData, kNone, {}},
    {fn::kReadFlash, "读FLASH", kFlashRequestData, kFlashData, {}},
    {fn::kSetDaySum, "设置日收入统计金额", kDaySumData, kNone, {}},
    {fn::kReadGid, "读GID", kNone, kGidData, {}},
    {fn::kVoiceStart, "语音文件开始", kFileHeaderData, kNone, {}},
    {fn::kVoiceBlock, "语音数据块", kBlockData, kBlockEchoData, {}},
    {fn::kClearVoices, "清除语音", kNone, kNone, {}},
    {fn::kFontIconBlock, "字库图标数据块", kBlockData, kBlockEchoData, {}},
    {fn::kFontIconStart, "字库图标文件开始", kFileHeaderData, kNone, {}},
    {fn::kClearFontIcons, "清除字库图标", kNone, kNone, {}},
    {fn::kFinishUpgrade, "完成升级", kUpgradeConfirmData, kNone, {}},
    {fn::kUpgradeBlock, "升级数据块", kBlockData, kBlockEchoData, {}},
    {fn::kNoRecord, "采集无记录", {}, kNoRecordData, {}},
    {fn::kNoRecollect, "重采无记录", {}, kNoRecordData, {}},
};

}  // namespace

const FunctionSpec* FindFunction(uint8_t code) {
    const auto* found = std::find_if(std::begin(kFunctions), std::end(kFunctions),
                                     [code](const FunctionSpec& f) { return f.code == code; });
    return found == std::end(kFunctions) ? nullptr : found;
}

bool ReplyAnswers(uint8_t request, uint8_t reply) {
    if (reply == request)
        return true;
    const FunctionSpec* spec = FindFunction(request);
    return spec && std::ranges::find(spec->otherAnswers, reply) != spec->otherAnswers.end();
}

const DataLayout* LayoutFor(std::span<const DataLayout> layouts, size_t length) {
    for (const DataLayout& layout : layouts) {
        if (length >= layout.minLength && length <= layout.maxLength)
            return &layout;
    }
    return nullptr;
}

std::string TerminalErrorName(uint8_t code) {
    static constexpr std::array<const char*, 7> kNames = {"已执行",      "未知功能码", "数据长度错",
                                                          "确认字节错",  "数值无效",   "文件未开始",
                                                          "数据块位置错"};
    return code < kNames.size() ? kNames[code] : "未知错误";
}
