// The traffic decoder on byte groups as the link reports them (frames built by the simulator's
// own encoder), and the link's trace sink reached through the registry during real exchanges.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "sim/frame.h"
#include "sim/trade_record.h"
#include "sim_line.h"
#include "traffic_decode.h"
#include "traffic_tap.h"
#include "trelkon/frame_checksum.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vktm::sim::EncodeFrame;
using vktm::sim::FaultKind;
using vktm::sim::Frame;

Bytes Wire(uint8_t function, Bytes data) {
    return EncodeFrame(Frame{function, std::move(data)});
}
// Flipping the last byte, the frame check byte, guarantees that the checksum mismatches.
Bytes Corrupt(Bytes frame) {
    frame.back() ^= 0xFF;
    return frame;
}
// Half-open range [from, to).
Bytes Part(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

TrafficGroup Group(TrafficDirection direction, TrafficParity parity, Bytes bytes, size_t wanted) {
    TrafficGroup g;
    g.direction = direction;
    g.parity = parity;
    g.bytes = std::move(bytes);
    g.wanted = wanted;
    return g;
}
// An address goes out as one byte with mark parity; data frames use space parity.
TrafficGroup Address(uint8_t a) {
    return Group(TrafficDirection::Sent, TrafficParity::Mark, {a}, 1);
}
TrafficGroup Request(Bytes frame) {
    const size_t n = frame.size();
    return Group(TrafficDirection::Sent, TrafficParity::Space, std::move(frame), n);
}
// A received group's wanted count is what the link asked to read; parityErrors counts the bytes
// that arrived with bad parity.
TrafficGroup Read(Bytes bytes, size_t wanted, size_t parityErrors = 0) {
    TrafficGroup g =
        Group(TrafficDirection::Received, TrafficParity::Unknown, std::move(bytes), wanted);
    g.parityErrors = parityErrors;
    return g;
}
// A whole reply read the way the link reads it: three bytes, then the rest.
std::vector<TrafficGroup> Reply(const Bytes& frame) {
    // An empty-data frame is exactly three bytes (function, length, check), so it comes as one
    // read.
    if (frame.size() <= 3)
        return {Read(frame, 3)};
    return {Read(Part(frame, 0, 3), 3), Read(Part(frame, 3, frame.size()), frame.size() - 3)};
}
// An empty answer stands for a converter that did not reply.
TrafficGroup Control(const char* command, std::optional<uint8_t> answer) {
    TrafficGroup g = Group(TrafficDirection::Control, TrafficParity::Unknown, {}, 0);
    g.command = command;
    g.answer = answer;
    return g;
}
// A read that ended because the peer closed the connection.
TrafficGroup Closed(Bytes bytes, size_t wanted) {
    TrafficGroup g = Read(std::move(bytes), wanted);
    g.closed = true;
    return g;
}
// A group taken while a scan polled.
TrafficGroup InScan(TrafficGroup g) {
    g.silenceExpected = true;
    return g;
}
// An empty acknowledgement stands for a server that never confirmed the setting.
TrafficGroup Setting(const char* asked, std::optional<std::string> acknowledged) {
    TrafficGroup g = Control(asked, std::nullopt);
    g.setting = true;
    g.acknowledged = std::move(acknowledged);
    return g;
}

// meaning only has to occur somewhere in the last group's text, so each case can pin down just the
// part it cares about.
struct Case {
    const char* name;
    std::vector<TrafficGroup> groups;
    std::string meaning;  // what the last group's meaning contains
    bool fault;
};

// Joins frames into one read, as when an echo and its reply arrive together.
Bytes Then2(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<TrafficGroup> Then(std::vector<TrafficGroup> a, const std::vector<TrafficGroup>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A state reply: the data holds the address 5, error code 0x04 and request code 0x75; the frame is
// 6 bytes, so a Reply splits it as 3 + 3.
const Bytes kState = Wire(0x61, {5, 0x04, 0x75});
// A 27-byte record frame of 30 bytes; the "late reply dropped" case adds one extra byte after it.
const Bytes kRecord = Wire(0x69, Bytes(27, 0x11));

// Records as the simulated terminal stores them.
Bytes TradeRecord(uint8_t type = 0x01) {
    vktm::sim::TradeFields f;
    f.type = type;
    f.cardNumber = 74565;
    f.terminal = 5;
    f.cardSerial = 258;
    f.amountCents = 300;
    f.balanceCents = -1250;
    f.time = {2009, 3, 7, 14, 5, 9};
    f.serial = 2571;
    const vktm::sim::RecordImage r = vktm::sim::MakeTradeRecord(f);
    return Bytes(r.begin(), r.end());
}
Bytes GoodsRecord(std::vector<vktm::sim::GoodsEntry> entries) {
    const vktm::sim::RecordImage r = vktm::sim::MakeGoodsRecord(entries, 2571);
    return Bytes(r.begin(), r.end());
}
Bytes BadSum(Bytes record) {
    // Byte 24 is the record checksum; flipping its low bit always breaks the sum.
    record[24] ^= 0x01;
    return record;
}
constexpr const char* kTradeFields =
    "交易类型 0x01 卡号 74565 终端号 5 卡流水号 258 交易金额 3.00 余额 -12.50 交易时间 "
    "2009-03-07 14:05:09 流水号 2571";

// Record replies carry code 0x69 even when they answer a 0x6A re-collect, but one that answers any
// other request is a fault. In a scan, silence from a polled address is no fault, whether it
// follows the address or the address's echo; a short reply, a silent request or a closed
// connection still is.
std::vector<Case> Cases() {
    // Echoed bytes are recognised however the link split them into reads, and a reply equal to its
    // request still counts as a reply.
    return {
        {"address byte", {Address(5)}, "地址 5", false},
        {"state reply", Then({Address(5)}, Reply(kState)),
         "应答 0x61 状态应答；地址 5 错误码 0x04（数值无效）请求码 0x75", false},
        {"reply header", Then({Address(5)}, {Read(Part(kState, 0, 3), 3)}),
         "应答头 0x61 状态应答，数据 3 字节", false},
        {"version", Then({Request(Wire(0x62, {}))}, Reply(Wire(0x62, {0x03, 0x00}))),
         "0x62 读版本；版本 0x0300", false},
        {"read clock",
         Then({Request(Wire(0x66, {}))}, Reply(Wire(0x66, {0x21, 0x11, 0x04, 0x08, 0x30, 0x05}))),
         "0x66 读时钟；2021-11-04 08:30:05", false},
        {"set clock",
         {Request(Wire(0x67, {0x21, 0x11, 0x04, 0x08, 0x30, 0x05}))},
         "请求 0x67 设置时钟；2021-11-04 08:30:05",
         false},
        {"clear trades",
         {Request(Wire(0x68, {0xAA, 0x55}))},
         "0x68 清除交易记录；确认 AA 55",
         false},
        {"collect first", {Request(Wire(0x69, {0x00}))}, "0x69 采集交易记录；首条", false},
        {"collect next", {Request(Wire(0x69, {0x10}))}, "下一条", false},
        {"collect end", {Request(Wire(0x69, {0x11}))}, "结束", false},
        // A record reply shows the record's fields, whichever request it answers.
        {"record reply", Then({Request(Wire(0x69, {0x10}))}, Reply(Wire(0x69, TradeRecord()))),
         std::string("应答 0x69 采集交易记录；") + kTradeFields, false},
        {"re-collected record",
         Then({Request(Wire(0x6A, {0x10}))}, Reply(Wire(0x69, TradeRecord()))),
         std::string("应答 0x69 采集交易记录；") + kTradeFields, false},
        {"record of the late checksum type",
         Then({Request(Wire(0x69, {0x00}))}, Reply(Wire(0x69, TradeRecord(0x92)))),
         "交易类型 0x92 卡号 74565", false},
        {"record with a bad record checksum",
         Then({Request(Wire(0x69, {0x10}))}, Reply(Wire(0x69, BadSum(TradeRecord())))),
         std::string(kTradeFields) + " 记录校验错", false},
        {"goods record",
         Then({Request(Wire(0x69, {0x10}))},
              Reply(Wire(0x69, GoodsRecord({{1, 250}, {3, 100}, {12, 5}})))),
         "应答 0x69 采集交易记录；商品辅助记录 流水号 2571 商品 1:2.50 3:1.00 12:0.05", false},
        {"goods record without entries",
         Then({Request(Wire(0x69, {0x10}))}, Reply(Wire(0x69, GoodsRecord({})))),
         "商品辅助记录 流水号 2571 商品 无", false},
        {"end of collection", Then({Request(Wire(0x69, {0x11}))}, Reply(Wire(0x69, {}))),
         "应答 0x69 采集交易记录；结束", false},
        {"record answering another request",
         Then({Request(Wire(0x73, {}))}, Reply(Wire(0x69, TradeRecord()))),
         "功能码不符（请求 0x73）", true},
        {"no record", Then({Request(Wire(0x69, {0x10}))}, Reply(Wire(0xE9, {0x01}))),
         "0xE9 采集无记录；无记录", false},
        {"recollect dates",
         {Request(Wire(0x6A, {0x21, 0x01, 0x01, 0x21, 0x12, 0x31}))},
         "0x6A 重采交易记录；2021-01-01 至 2021-12-31",
         false},
        {"no record on recollect", Then({Request(Wire(0x6A, {0x10}))}, Reply(Wire(0xEA, {0x01}))),
         "0xEA 重采无记录", false},
        {"category get", {Request(Wire(0x6E, {3}))}, "0x6E 读取人员类别；类别 3", false},
        {"task number", Then({Request(Wire(0x73, {}))}, Reply(Wire(0x73, {0, 0, 0x01, 0x00}))),
         "0x73 读任务号；任务号 256", false},
        {"set task", {Request(Wire(0x74, {0, 0, 0, 7}))}, "0x74 设置任务号；任务号 7", false},
        {"flash read",
         {Request(Wire(0x75, {2, 0x01, 0x00, 16}))},
         "0x75 读FLASH；扇区 2 地址 256 长度 16",
         false},
        {"day sum",
         {Request(Wire(0x76, {0, 0, 0x30, 0x39}))},
         "0x76 设置日收入统计金额；金额 123.45",
         false},
        {"gid", Then({Request(Wire(0x77, {}))}, Reply(Wire(0x77, {0x56, 0x4B, 0, 0, 0, 0, 0, 5}))),
         "GID 56 4B 00 00 00 00 00 05", false},
        {"voice block",
         {Request(Wire(0x5D, {0x80, 0, 0, 0, 1, 2, 3}))},
         "0x5D 语音数据块；偏移 128 数据 3 字节",
         false},
        {"upgrade finish", {Request(Wire(0x3A, {0xAA, 0x55, 0xBB, 0x44}))}, "0x3A 完成升级", false},
        {"font clear", {Request(Wire(0x39, {}))}, "0x39 清除字库图标", false},
        {"converter command",
         {Control("PPR3", 0x01)},
         "转换器：地址字节（标记校验） 应答 0x01",
         false},
        // Faults.
        {"bad checksum", Then({Request(Wire(0x62, {}))}, Reply(Corrupt(Wire(0x62, {3, 0})))),
         "校验错", true},
        {"bad checksum, empty reply",
         Then({Request(Wire(0x74, {0, 0, 0, 1}))}, Reply(Corrupt(Wire(0x74, {})))), "校验错", true},
        {"wrong function code", Then({Request(Wire(0x66, {}))}, Reply(Wire(0x67, {}))),
         "功能码不符（请求 0x66）", true},
        {"state reply expected", Then({Address(5)}, Reply(Wire(0x62, {3, 0}))),
         "功能码不符（请求 地址）", true},
        {"time-out", Then({Request(Wire(0x62, {}))}, {Read({}, 3)}), "超时：无应答", true},
        {"short read", Then({Address(5)}, {Read(Part(kState, 0, 3), 3), Read({0x04}, 3)}),
         "应答 0x61 状态应答；超时：收到 1/3 字节", true},
        {"parity errors", Then({Request(Wire(0x68, {0xAA, 0x55}))}, {Read(Wire(0x68, {}), 3, 2)}),
         "校验位错 2 个", true},
        {"reply too long", Then({Request(Wire(0x62, {}))}, {Read({0x62, 61, 0}, 3)}),
         "长度错：61 字节", true},
        {"request with a bad checksum", {Request(Corrupt(Wire(0x62, {})))}, "校验错", true},
        {"converter silent",
         {Control("PPR4", std::nullopt)},
         "转换器：数据帧（空格校验）；转换器未应答",
         true},
        {"closed at once", Then({Address(5)}, {Closed({}, 3)}), "对方关闭了连接：无应答", true},
        // A scan polls addresses where no terminal may be: their silence is no fault, but
        // anything else that goes wrong while it polls still is.
        {"silent address", Then({Address(5)}, {Read({}, 3)}), "超时：无应答", true},
        {"silent address in a scan", Then({Address(5)}, {InScan(Read({}, 3))}), "静默：无应答",
         false},
        {"silent after its echo in a scan",
         Then({Address(5), InScan(Read({5}, 1))}, {InScan(Read({}, 2))}), "静默：无应答", false},
        {"short reply in a scan",
         Then({Address(5)}, {InScan(Read(Part(kState, 0, 3), 3)), InScan(Read({0x04}, 3))}),
         "超时：收到 1/3 字节", true},
        {"silent request in a scan", Then({Request(Wire(0x62, {}))}, {InScan(Read({}, 3))}),
         "超时：无应答", true},
        {"closed in a scan", Then({Address(5)}, {InScan(Closed({}, 3))}), "对方关闭了连接：无应答",
         true},
        {"closed within a reply", Then({Address(5)}, {Closed({0x61}, 3)}),
         "应答 0x61 状态应答；对方关闭了连接：收到 1/3 字节", true},
        {"setting acknowledged",
         {Setting("SET-BAUDRATE 9600", "SET-BAUDRATE 9600")},
         "RFC 2217：SET-BAUDRATE 9600 已确认",
         false},
        {"setting acknowledged otherwise",
         {Setting("SET-PARITY MARK", "SET-PARITY SPACE")},
         "RFC 2217：SET-PARITY MARK；服务器确认为 SET-PARITY SPACE",
         true},
        {"setting unanswered",
         {Setting("SET-PARITY SPACE", std::nullopt)},
         "RFC 2217：SET-PARITY SPACE；服务器未确认",
         true},
        // A line that echoes hands the sent bytes back ahead of the reply, in whatever groups
        // the link read them.
        {"echoed address", Then({Address(5)}, {Read({5}, 1)}), "回显", false},
        {"reply after an echoed address",
         Then({Address(5), Read({5}, 1), Read(Part(kState, 0, 2), 2)},
              {Read(Part(kState, 2, 6), 4)}),
         "应答 0x61 状态应答；地址 5", false},
        {"echoed request with its reply behind",
         Then({Request(Wire(0x62, {}))}, {Read(Then2(Wire(0x62, {}), Wire(0x62, {3, 0})), 8)}),
         "回显；应答 0x62 读版本；版本 0x0300", false},
        {"a reply equal to its request is a reply",
         Then({Request(Wire(0x39, {}))}, Reply(Wire(0x39, {}))), "应答 0x39", false},
        // A late reply the link read and dropped before the next request.
        {"late reply dropped",
         {Group(TrafficDirection::Discarded, TrafficParity::Unknown, Then2(kRecord, {0x69}), 0)},
         "迟到的应答，已丢弃；应答 0x69 采集交易记录；1 字节",
         true},
        {"short write",
         {Group(TrafficDirection::Sent, TrafficParity::Space, Part(Wire(0x62, {}), 0, 1), 3)},
         "发送不完整：1/3 字节",
         true},
    };
}

TEST(TrafficDecode, GivesEachGroupItsMeaningAndMarksFaults) {
    for (const Case& c : Cases()) {
        // A new decoder for each case: it remembers earlier groups, such as the request a reply
        // must match.
        TrafficDecoder decoder;
        TrafficMeaning m;
        for (const TrafficGroup& g : c.groups)
            m = decoder.Decode(g);
        // Only the meaning of the last group is checked; the earlier groups just set up the
        // decoder's state.
        EXPECT_NE(m.text.find(c.meaning), std::string::npos)
            << c.name << ": " << m.text << " / wanted " << c.meaning;
        EXPECT_EQ(m.fault, c.fault) << c.name << ": " << m.text;
    }
}

// The fields a setting and a closed read add reach the decoder's group.
TEST(TrafficDecode, SettingAndCloseComeThroughTheEvent) {
    TrelkonTraceEvent setting{};
    setting.kind = TRELKON_TRACE_SETTING;
    // Only command_length and reply_length characters are taken, so the trailing "xx" and "yy"
    // must not appear in the group.
    setting.command = "SET-PARITY MARKxx";
    setting.command_length = 15;
    setting.reply = "SET-PARITY SPACEyy";
    setting.reply_length = 16;
    setting.answer = -1;
    const TrafficGroup g = GroupFromEvent(setting);
    EXPECT_EQ(g.direction, TrafficDirection::Control);
    EXPECT_TRUE(g.setting);
    EXPECT_EQ(g.command, "SET-PARITY MARK");
    EXPECT_EQ(g.acknowledged, "SET-PARITY SPACE");
    // A null reply becomes no acknowledgement, as opposed to an empty one.
    setting.reply = nullptr;
    EXPECT_EQ(GroupFromEvent(setting).acknowledged, std::nullopt);

    TrelkonTraceEvent read{};
    read.kind = TRELKON_TRACE_RECEIVED;
    read.wanted = 3;
    read.closed = 1;
    EXPECT_TRUE(GroupFromEvent(read).closed);
    read.closed = 0;
    EXPECT_FALSE(GroupFromEvent(read).closed);
}

TEST(TrafficDecode, ChecksumMatchesTheLinesOwn) {
    // The simulator's frames end in the same check byte the link computes over every byte before
    // it.
    for (const Bytes& f : {Wire(0x62, {}), kState, kRecord})
        EXPECT_EQ(trelkon::FrameChecksum(f.data(), f.size() - 1), f.back());
}

// The events of real exchanges, through the sink the console sets in the link library.
class TrafficSink : public ProtocolOnSim {
  protected:
    void SetUp() override {
        // The sink goes in before the base SetUp opens the link, so the link-open row is captured,
        // and it comes out only after the base TearDown.
        ASSERT_TRUE(SetTrafficSink(&TrafficSink::Take, this));
        ProtocolOnSim::SetUp();
    }
    void TearDown() override {
        ProtocolOnSim::TearDown();
        SetTrafficSink(nullptr, nullptr);
    }
    // The link calls back on the thread that drives it, so the lock serialises the shared decoder
    // and both vectors against the test thread's reads.
    static void Take(const TrelkonTraceEvent* event, void* context) {
        auto* self = static_cast<TrafficSink*>(context);
        std::lock_guard lock(self->mutex_);
        self->meanings_.push_back(self->decoder_.Decode(GroupFromEvent(*event)));
        self->texts_.emplace_back(event->text);
    }

    std::mutex mutex_;
    TrafficDecoder decoder_;
    std::vector<TrafficMeaning> meanings_;
    std::vector<std::string> texts_;
};

// One received row per frame, a valid reply never marked.
TEST_F(TrafficSink, SeesTheFirstPollAndAReplyWithABadChecksum) {
    sim.line->AddFault(5, Rule(0x62, FaultKind::BadChecksum));
    USHORT version = 0;
    EXPECT_EQ(protocol->GetVersion(version), 0);
    // Held while reading so no late callback changes the vectors in the middle.
    std::lock_guard lock(mutex_);
    // The link's own row comes first: what was opened, and how.
    ASSERT_FALSE(meanings_.empty());
    EXPECT_TRUE(meanings_[0].text.starts_with("链路打开：127.")) << meanings_[0].text;
    EXPECT_TRUE(meanings_[0].text.ends_with(" echo=auto")) << meanings_[0].text;
    std::vector<std::string> meanings;
    // Row 0, the link-open row, is checked on its own above; fault rows get " !" so the comparison
    // shows exactly which rows are marked.
    for (size_t i = 1; i < meanings_.size(); ++i)
        meanings.push_back(meanings_[i].text + (meanings_[i].fault ? " !" : ""));
    EXPECT_EQ(meanings, (std::vector<std::string>{
                            "转换器：地址字节（标记校验） 应答 0x01",
                            "地址 5",
                            // the link listened for an echo first: its decision, then one row
                            // for the reply's bytes, however they were read
                            "回显判定：无回显（应答帧从收到的第一个字节开始）",
                            "应答 0x61 状态应答；地址 5 错误码 0x00（已执行）请求码 0x00",
                            "转换器：数据帧（空格校验） 应答 0x01",
                            "请求 0x62 读版本",
                            "应答 0x62 读版本；版本 0x0300；校验错 !",
                        }));
    ASSERT_GE(texts_.size(), 2u);
    // texts_ holds the link's own text for each event; index 1 is the first converter command and
    // its 01 answer.
    EXPECT_EQ(texts_[1], "CTL PPR3 -> 01");
}

}  // namespace
