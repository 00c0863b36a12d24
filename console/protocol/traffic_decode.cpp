/*
 * Turns each traced byte group of one link into a line of text and a fault flag. Decode dispatches
 * on the group's direction. Sent frames and address bytes record what a later received group may
 * echo and which function code it should answer. Received bytes collect in header_ until whole
 * frames can be cut from them and checked by DecodeReply, and an opened link resets all of this
 * state. Groups therefore have to be fed in the order the link produced them.
 */
#include "traffic_decode.h"

#include <algorithm>
#include <cstdio>

#include "protocol_table.h"
#include "traffic_fields.h"
#include "trelkon/frame_checksum.h"
#include "trelkon/frame_geometry.h"

namespace {

using trelkon::FrameLength;
using trelkon::kFrameDataAt;
using trelkon::kFrameLengthAt;
using trelkon::kFrameOverhead;
using trelkon::kMaxReplyDataLength;

// Shows the code in hex followed by its table name, or by a fixed unknown-function phrase when
// TrafficFunctionName finds none, so an unknown code still shows its value.
std::string Named(uint8_t code) {
    const std::string name = TrafficFunctionName(code);
    return TrafficHex2(code) + (name.empty() ? " 未知功能码" : " " + name);
}

// Separates parts with a full-width semicolon. An empty part adds nothing and the first part gets
// no leading separator, so joining "a" and then "b" onto empty text yields "a；b".
void Join(std::string& text, const std::string& part) {
    if (part.empty())
        return;
    if (!text.empty())
        text += "；";
    text += part;
}

// The fields of a request's or a reply's data, as the protocol table shows them.
std::string DataText(uint8_t code, bool reply, const uint8_t* d, size_t n) {
    const FunctionSpec* spec = FindFunction(code);
    // A code absent from the protocol table yields empty text, which Join then drops.
    if (!spec)
        return {};
    return FieldsText(reply ? spec->reply : spec->request, {d, n});
}

}  // namespace

std::string TrafficFunctionName(uint8_t code) {
    const FunctionSpec* spec = FindFunction(code);
    return spec ? spec->name : "";
}

std::string TrafficHex(const std::vector<uint8_t>& bytes) {
    return HexBytes(bytes);
}

TrafficMeaning TrafficDecoder::Decode(const TrafficGroup& group) {
    switch (group.direction) {
        case TrafficDirection::Sent:
            return DecodeSent(group);
        case TrafficDirection::Received:
            return DecodeReceived(group);
        case TrafficDirection::Discarded:
            return DecodeDiscarded(group);
        case TrafficDirection::Opened:
            *this = TrafficDecoder();  // a new link starts with nothing pending
            return {"链路打开：" + group.opened, false};
        case TrafficDirection::Echo:
            // Kept for DecodeReceived. True makes the first bytes back count as echo or collision,
            // and false stops all echo matching.
            echoes_ = group.echoes;
            if (echoes_ == false)
                lastSent_.clear();  // what comes back is the reply, even if it equals the request
            return {std::string(group.echoes == true ? "回显判定：有回显" : "回显判定：无回显") +
                        (group.why.empty() ? "" : "（" + group.why + "）"),
                    false};
        case TrafficDirection::Control:
            break;
    }
    // For control groups, an RFC 2217 setting is a fault when it is unacknowledged or acknowledged
    // as a different value. Any other command is a converter command, judged only by whether it
    // got an answer byte.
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
    return {what + " 应答 " + TrafficHex2(*group.answer), false};
}

TrafficMeaning TrafficDecoder::DecodeSent(const TrafficGroup& group) {
    // A new request abandons any partial reply still gathered, so stale bytes cannot be joined to
    // the next reply.
    header_.clear();
    lastSent_ = group.bytes;
    const auto& b = group.bytes;
    TrafficMeaning m;
    // A single byte asked for with mark parity is an address. It clears request_, so DecodeReply
    // checks the reply by the address rule instead of by a function code.
    if (group.parity == TrafficParity::Mark && group.wanted == 1) {
        addressSent_ = true;
        request_.reset();
        m.text = b.empty() ? "地址" : "地址 " + std::to_string(b[0]);
    } else {
        addressSent_ = false;
        if (!b.empty())
            request_ = b[0];
        if (b.size() >= kFrameOverhead) {
            m.text = "请求 " + Named(b[0]);
            // Clamps the data length to the bytes actually present, so a length byte larger than
            // the frame does not make DataText read past its end.
            const size_t n = std::min<size_t>(b[kFrameLengthAt], b.size() - kFrameOverhead);
            Join(m.text, DataText(b[0], false, b.data() + kFrameDataAt, n));
            // Length is checked before the checksum, because with a wrong length the last byte is
            // not known to be the checksum.
            if (FrameLength(b[kFrameLengthAt]) != b.size()) {
                Join(m.text, "长度字节与帧长不符");
                m.fault = true;
            } else if (trelkon::FrameChecksum(b.data(), b.size() - 1) != b.back()) {
                Join(m.text, "校验错");
                m.fault = true;
            }
        } else {
            m.text = "帧不完整";
            m.fault = true;
        }
    }
    // Checked for address bytes and frames alike, and appended after any frame fault.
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
    // Bytes gather across groups because a link may split one frame over several reads.
    pending.insert(pending.end(), b.begin(), b.end());

    TrafficMeaning m;
    const auto add = [&m](const TrafficMeaning& part) {
        Join(m.text, part.text);
        m.fault = m.fault || part.fault;
    };
    // The echo is the sent bytes again, ahead of anything else. A frame that equals its
    // request is taken for the echo only when more follows or the line is known to echo: a
    // reply may equal its request.
    if (echoes_ == false) {
        lastSent_.clear();
    } else if (echoes_ == true && !lastSent_.empty() && pending.size() >= lastSent_.size() &&
               !std::equal(lastSent_.begin(), lastSent_.end(), pending.begin())) {
        // With echo known, receiving at least as many bytes as were sent without them starting
        // with those bytes means the line was talked over. Everything gathered is dropped rather
        // than parsed as a reply.
        add({"线路冲突：回显与发送不符", true});
        pending.clear();
        lastSent_.clear();
        return m;
    } else if (echoes_ == true && !lastSent_.empty() && pending.size() == lastSent_.size() &&
               std::equal(lastSent_.begin(), lastSent_.end(), pending.begin())) {
        add({"回显", false});
        pending.clear();
        lastSent_.clear();
    }
    // Sent bytes at the head are stripped as echo only after an address byte or when more bytes
    // follow them. An exact copy of a request frame with nothing after it falls to the next branch
    // and is read as the reply.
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
        // When neither branch applies, pending is a strict prefix of the sent bytes, and both are
        // kept until more bytes decide.
        lastSent_.clear();  // not an echo: the reply has begun
    }
    // A length byte beyond kMaxReplyDataLength cannot start a reply. The buffer is dropped, so
    // this loop runs at most once and the frame loop below never waits on that length.
    while (pending.size() > kFrameLengthAt && pending[kFrameLengthAt] > kMaxReplyDataLength) {
        add({"应答 " + Named(pending[0]) + "；长度错：" + std::to_string(pending[kFrameLengthAt]) +
                 " 字节",
             true});
        pending.clear();
    }
    // Cuts as many whole frames as the buffer holds, each sized by its own length byte. A trailing
    // partial frame stays in header_ for the next group.
    while (pending.size() >= kFrameOverhead &&
           pending.size() >= FrameLength(pending[kFrameLengthAt])) {
        const size_t length = FrameLength(pending[kFrameLengthAt]);
        add(DecodeReply(std::vector<uint8_t>(
            pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length))));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
    }
    // Silence counts as harmless only when nothing at all came back to an address byte during a
    // scan and the peer did not close.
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
    } else if (pending.size() > kFrameLengthAt && lastSent_.empty()) {
        add({"应答头 " + Named(pending[0]) + "，数据 " + std::to_string(pending[kFrameLengthAt]) +
                 " 字节",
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

// Names the whole frames among the dropped bytes; the rest is counted.
TrafficMeaning TrafficDecoder::DecodeDiscarded(const TrafficGroup& group) {
    const auto& b = group.bytes;
    std::string text = kTrafficLateReply;
    size_t at = 0;
    // Walks frame by frame while each has an acceptable length byte and fits whole in the bytes.
    // The first one that does not stops the walk, and everything from there on is only counted.
    while (at + kFrameOverhead <= b.size() && b[at + kFrameLengthAt] <= kMaxReplyDataLength &&
           at + FrameLength(b[at + kFrameLengthAt]) <= b.size()) {
        Join(text, "应答 " + Named(b[at]));
        at += FrameLength(b[at + kFrameLengthAt]);
    }
    if (at < b.size())
        Join(text, std::to_string(b.size() - at) + " 字节");
    return {text, true};
}

TrafficMeaning TrafficDecoder::DecodeReply(const std::vector<uint8_t>& f) {
    TrafficMeaning m;
    // A frame whose size disagrees with its own length byte is not parsed at all.
    if (f.size() < kFrameOverhead || FrameLength(f[kFrameLengthAt]) != f.size()) {
        return {"应答不完整", true};
    }
    m.text = "应答 " + Named(f[0]);
    Join(m.text, DataText(f[0], true, f.data() + kFrameDataAt, f[kFrameLengthAt]));
    if (trelkon::FrameChecksum(f.data(), f.size() - 1) != f.back()) {
        Join(m.text, "校验错");
        m.fault = true;
    }
    // After an address byte the reply must carry fn::kState. After a frame it must satisfy
    // ReplyAnswers for the request's code, and with no request recorded the code is not checked.
    if (addressSent_ ? f[0] != fn::kState : request_ && !ReplyAnswers(*request_, f[0])) {
        Join(m.text, "功能码不符（请求 " +
                         (addressSent_ ? std::string("地址") : TrafficHex2(*request_)) +
                         "），已丢弃");
        m.fault = true;
    }
    return m;
}
