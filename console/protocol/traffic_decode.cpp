#include "traffic_decode.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint8_t kMaxReplyLength = 60;  // the link reads no longer reply

std::string Hex2(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFFu);
    return text;
}

std::string Bcd(uint8_t b) {
    char text[4];
    std::snprintf(text, sizeof text, "%X%X", b >> 4, b & 0x0F);
    return text;
}

uint32_t BigEndian(const uint8_t* p, size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

uint32_t LittleEndian4(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t{p[3]} << 24);
}

std::string Yuan(int32_t cents) {
    char text[32];
    const long long c = cents;
    std::snprintf(text, sizeof text, "%s%lld.%02lld", c < 0 ? "-" : "", (c < 0 ? -c : c) / 100,
                  (c < 0 ? -c : c) % 100);
    return text;
}

// "20yy-mm-dd hh:mi:ss" from six BCD bytes.
std::string Clock(const uint8_t* p) {
    return "20" + Bcd(p[0]) + "-" + Bcd(p[1]) + "-" + Bcd(p[2]) + " " + Bcd(p[3]) + ":" +
           Bcd(p[4]) + ":" + Bcd(p[5]);
}

std::string ErrorName(uint8_t code) {
    switch (code) {
        case 0x00:
            return "已执行";
        case 0x01:
            return "未知功能码";
        case 0x02:
            return "数据长度错";
        case 0x03:
            return "确认字节错";
        case 0x04:
            return "数值无效";
        case 0x05:
            return "文件未开始";
        case 0x06:
            return "数据块位置错";
        default:
            return "未知错误";
    }
}

std::string StepName(uint8_t step) {
    switch (step) {
        case 0x00:
            return "首条";
        case 0x10:
            return "下一条";
        case 0x11:
            return "结束";
        default:
            return "未知步骤 " + Hex2(step);
    }
}

// Fields of a request's data, where the console defines them.
std::string RequestFields(uint8_t code, const uint8_t* d, size_t n) {
    switch (code) {
        case 0x67:
            return n == 6 ? Clock(d) : "";
        case 0x68:
            return n == 2 && d[0] == 0xAA && d[1] == 0x55 ? "确认 AA 55" : "";
        case 0x69:
            return n == 1 ? StepName(d[0]) : "";
        case 0x6A:
            if (n == 6)
                return "20" + Bcd(d[0]) + "-" + Bcd(d[1]) + "-" + Bcd(d[2]) + " 至 20" + Bcd(d[3]) +
                       "-" + Bcd(d[4]) + "-" + Bcd(d[5]);
            return n == 1 ? StepName(d[0]) : "";
        case 0x6D:
            return n == 22 ? "类别 " + std::to_string(d[21]) + " 基本金额 " +
                                 Yuan(static_cast<int32_t>(BigEndian(d + 1, 4))) + " 限额 " +
                                 Yuan(static_cast<int32_t>(BigEndian(d + 5, 4)))
                           : "";
        case 0x6E:
            return n == 1 ? "类别 " + std::to_string(d[0]) : "";
        case 0x70:
            return n >= 2 ? "基本扇区 " + std::to_string(d[0]) + " 消费扇区 " + std::to_string(d[1])
                          : "";
        case 0x74:
            return n == 4 ? "任务号 " + std::to_string(BigEndian(d, 4)) : "";
        case 0x75:
            if (n == 4 || n == 5) {
                const size_t s = n - 3;
                return "扇区 " + std::to_string(BigEndian(d, s)) + " 地址 " +
                       std::to_string(BigEndian(d + s, 2)) + " 长度 " + std::to_string(d[s + 2]);
            }
            return "";
        case 0x76:
            return n == 4 ? "金额 " + Yuan(static_cast<int32_t>(BigEndian(d, 4))) : "";
        case 0x5D:
        case 0x37:
        case 0x3B:
            return n > 4 ? "偏移 " + std::to_string(LittleEndian4(d)) + " 数据 " +
                               std::to_string(n - 4) + " 字节"
                         : "";
        case 0x5C:
        case 0x38:
            return n == 24 ? "文件头" : "";
        case 0x3A:
            return n == 4 ? "确认 AA 55 BB 44" : "";
        default:
            return "";
    }
}

// Fields of a reply's data.
std::string ReplyFields(uint8_t code, const uint8_t* d, size_t n) {
    switch (code) {
        case 0x61:
            return n == 3 ? "地址 " + std::to_string(d[0]) + " 错误码 " + Hex2(d[1]) + "（" +
                                ErrorName(d[1]) + "）请求码 " + Hex2(d[2])
                          : "";
        case 0x62:
            return n == 2 ? "版本 " + Hex2(d[0]) + Hex2(d[1]).substr(2) : "";
        case 0x66:
            return n == 6 ? Clock(d) : "";
        case 0x69:
        case 0x6A:
            if (n == 27)
                return "记录 27 字节";
            return n == 0 ? "结束" : "";
        case 0x6E:
            return n >= 9 ? "类别 " + std::to_string(d[0]) + " 基本金额 " +
                                Yuan(static_cast<int32_t>(BigEndian(d + 1, 4))) + " 限额 " +
                                Yuan(static_cast<int32_t>(BigEndian(d + 5, 4)))
                          : "";
        case 0x73:
            return n == 4 ? "任务号 " + std::to_string(BigEndian(d, 4)) : "";
        case 0x75:
            return std::to_string(n) + " 字节";
        case 0x77:
            if (n == 8) {
                return "GID " + TrafficHex(std::vector<uint8_t>(d, d + n));
            }
            return "";
        case 0x5D:
        case 0x37:
        case 0x3B:
            return n >= 4 ? "偏移 " + std::to_string(LittleEndian4(d)) : "";
        case 0xE9:
        case 0xEA:
            return "无记录";
        default:
            return "";
    }
}

// Codes a reply to `request` may carry besides the request's own.
bool ReplyFits(uint8_t request, uint8_t reply) {
    if (reply == request)
        return true;
    if (reply == 0xE9)
        return request == 0x69 || request == 0x73;
    return reply == 0xEA && request == 0x6A;
}

std::string Named(uint8_t code) {
    const std::string name = TrafficFunctionName(code);
    return Hex2(code) + (name.empty() ? " 未知功能码" : " " + name);
}

void Join(std::string& text, const std::string& part) {
    if (part.empty())
        return;
    if (!text.empty())
        text += "；";
    text += part;
}

}  // namespace

std::string TrafficFunctionName(uint8_t code) {
    switch (code) {
        case 0x61:
            return "状态应答";
        case 0x62:
            return "读版本";
        case 0x66:
            return "读时钟";
        case 0x67:
            return "设置时钟";
        case 0x68:
            return "清除交易记录";
        case 0x69:
            return "采集交易记录";
        case 0x6A:
            return "重采交易记录";
        case 0x6D:
            return "设置人员类别";
        case 0x6E:
            return "读取人员类别";
        case 0x70:
            return "卡密钥配置";
        case 0x73:
            return "读任务号";
        case 0x74:
            return "设置任务号";
        case 0x75:
            return "读FLASH";
        case 0x76:
            return "设置日收入统计金额";
        case 0x77:
            return "读GID";
        case 0x5C:
            return "语音文件开始";
        case 0x5D:
            return "语音数据块";
        case 0x5E:
            return "清除语音";
        case 0x37:
            return "字库图标数据块";
        case 0x38:
            return "字库图标文件开始";
        case 0x39:
            return "清除字库图标";
        case 0x3A:
            return "完成升级";
        case 0x3B:
            return "升级数据块";
        case 0xE9:
            return "采集无记录";
        case 0xEA:
            return "重采无记录";
        default:
            return "";
    }
}

// CRC-8, polynomial 0x07, initial 0, no reflection, result inverted.
uint8_t TrafficChecksum(const uint8_t* bytes, size_t count) {
    uint8_t reg = 0;
    for (size_t i = 0; i < count; ++i) {
        reg ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            reg = static_cast<uint8_t>((reg & 0x80) ? (reg << 1) ^ 0x07 : reg << 1);
    }
    return static_cast<uint8_t>(reg ^ 0xFF);
}

std::string TrafficHex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, text.empty() ? "%02X" : " %02X", b);
        text += hex;
    }
    return text;
}

TrafficMeaning TrafficDecoder::Decode(const TrafficGroup& group) {
    switch (group.direction) {
        case TrafficDirection::Sent:
            return DecodeSent(group);
        case TrafficDirection::Received:
            return DecodeReceived(group);
        case TrafficDirection::Opened:
            *this = TrafficDecoder();  // a new link starts with nothing pending
            return {"链路打开：" + group.opened, false};
        case TrafficDirection::Control:
            break;
    }
    if (group.setting) {
        const std::string what = "RFC 2217：" + group.command;
        if (!group.acknowledged)
            return {what + "；服务器未确认", true};
        if (*group.acknowledged != group.command)
            return {what + "；服务器确认为 " + *group.acknowledged, true};
        return {what + " 已确认", false};
    }
    std::string what = group.command == "PPR3"   ? "转换器：地址字节（标记校验）"
                       : group.command == "PPR4" ? "转换器：数据帧（空格校验）"
                                                 : "转换器命令 " + group.command;
    if (!group.answer)
        return {what + "；转换器未应答", true};
    return {what + " 应答 " + Hex2(*group.answer), false};
}

TrafficMeaning TrafficDecoder::DecodeSent(const TrafficGroup& group) {
    header_.clear();
    lastSent_ = group.bytes;
    const auto& b = group.bytes;
    TrafficMeaning m;
    if (group.parity == TrafficParity::Mark && group.wanted == 1) {
        addressSent_ = true;
        request_.reset();
        m.text = b.empty() ? "地址" : "地址 " + std::to_string(b[0]);
    } else {
        addressSent_ = false;
        if (!b.empty())
            request_ = b[0];
        if (b.size() >= 3) {
            m.text = "请求 " + Named(b[0]);
            const size_t n = std::min<size_t>(b[1], b.size() - 3);
            Join(m.text, RequestFields(b[0], b.data() + 2, n));
            if (b[1] + size_t{3} != b.size()) {
                Join(m.text, "长度字节与帧长不符");
                m.fault = true;
            } else if (TrafficChecksum(b.data(), b.size() - 1) != b.back()) {
                Join(m.text, "校验错");
                m.fault = true;
            }
        } else {
            m.text = "帧不完整";
            m.fault = true;
        }
    }
    if (b.size() < group.wanted) {
        Join(m.text, "发送不完整：" + std::to_string(b.size()) + "/" +
                         std::to_string(group.wanted) + " 字节");
        m.fault = true;
    }
    return m;
}

TrafficMeaning TrafficDecoder::DecodeReceived(const TrafficGroup& group) {
    const auto& b = group.bytes;
    std::vector<uint8_t>& pending = header_;
    pending.insert(pending.end(), b.begin(), b.end());

    TrafficMeaning m;
    const auto add = [&m](const TrafficMeaning& part) {
        Join(m.text, part.text);
        m.fault = m.fault || part.fault;
    };
    // The echo is the sent bytes again, ahead of anything else. A frame that equals its
    // request is taken for the echo only when more follows: a reply may equal its request.
    if (!lastSent_.empty() && pending.size() >= lastSent_.size() &&
        std::equal(lastSent_.begin(), lastSent_.end(), pending.begin()) &&
        (addressSent_ || pending.size() > lastSent_.size())) {
        add({"回显", false});
        pending.erase(pending.begin(),
                      pending.begin() + static_cast<std::ptrdiff_t>(lastSent_.size()));
        lastSent_.clear();
    } else if (!pending.empty() &&
               (pending.size() >= lastSent_.size() ||
                !std::equal(pending.begin(), pending.end(), lastSent_.begin()))) {
        lastSent_.clear();  // not an echo: the reply has begun
    }
    while (pending.size() >= 2 && pending[1] > kMaxReplyLength) {
        add({"应答 " + Named(pending[0]) + "；长度错：" + std::to_string(pending[1]) + " 字节",
             true});
        pending.clear();
    }
    while (pending.size() >= 3 && pending.size() >= pending[1] + size_t{3}) {
        const size_t length = pending[1] + size_t{3};
        add(DecodeReply(std::vector<uint8_t>(
            pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length))));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
    }
    if (b.empty() && pending.empty() && group.wanted > 0 && !group.closed && addressSent_ &&
        group.silenceExpected) {
        // A scan asks addresses where no terminal may be: the operator need not look here.
        add({kTrafficSilence, false});
    } else if (b.size() < group.wanted) {
        // A read cut short by the peer's close says so; it may have ended long before a
        // time-out.
        const std::string cause = group.closed ? "对方关闭了连接" : "超时";
        std::string text = b.empty() ? cause + "：无应答"
                                     : cause + "：收到 " + std::to_string(b.size()) + "/" +
                                           std::to_string(group.wanted) + " 字节";
        if (!pending.empty())
            text = "应答 " + Named(pending[0]) + "；" + text;
        add({text, true});
        pending.clear();
    } else if (pending.size() >= 2 && lastSent_.empty()) {
        add({"应答头 " + Named(pending[0]) + "，数据 " + std::to_string(pending[1]) + " 字节",
             false});
    } else if (!pending.empty() && lastSent_.empty()) {
        add({"应答开始 " + Named(pending[0]), false});
    }
    if (m.text.empty())  // part of an echo, or nothing asked and nothing read
        add({"收到 " + std::to_string(b.size()) + " 字节", false});
    if (group.parityErrors > 0) {
        Join(m.text, "校验位错 " + std::to_string(group.parityErrors) + " 个");
        m.fault = true;
    }
    return m;
}

TrafficMeaning TrafficDecoder::DecodeReply(const std::vector<uint8_t>& f) {
    TrafficMeaning m;
    if (f.size() < 3 || f[1] + size_t{3} != f.size()) {
        return {"应答不完整", true};
    }
    m.text = "应答 " + Named(f[0]);
    Join(m.text, ReplyFields(f[0], f.data() + 2, f[1]));
    if (TrafficChecksum(f.data(), f.size() - 1) != f.back()) {
        Join(m.text, "校验错");
        m.fault = true;
    }
    if (addressSent_ ? f[0] != 0x61 : request_ && !ReplyFits(*request_, f[0])) {
        Join(m.text,
             "功能码不符（请求 " + (addressSent_ ? std::string("地址") : Hex2(*request_)) + "）");
        m.fault = true;
    }
    return m;
}
