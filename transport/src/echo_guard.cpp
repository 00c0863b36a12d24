#include "echo_guard.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "deadline.h"
#include "link_trace.h"
#include "trelkon/frame_checksum.h"
#include "trelkon/frame_geometry.h"

namespace trelkon {
namespace {

// Start bit, 8 data bits, parity bit, stop bit.
constexpr uint64_t kBitsPerByte = 11;

// What each line was last heard to do, for the one case the bytes cannot decide: a request
// whose reply may equal it, first on a new link. Only that case reads it; every decision the
// bytes do make is taken afresh on each link and written here.
class EchoMemory {
  public:
    static EchoMemory& Instance() {
        static EchoMemory memory;
        return memory;
    }
    void Note(const std::string& line, EchoState state) {
        std::lock_guard lock(mutex_);
        heard_[line] = state;
    }
    EchoState Recall(const std::string& line) {
        std::lock_guard lock(mutex_);
        const auto it = heard_.find(line);
        return it == heard_.end() ? EchoState::Unknown : it->second;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, EchoState> heard_;
};

}  // namespace

bool IsWholeFrame(const uint8_t* bytes, size_t length) {
    return length >= kFrameOverhead && bytes[1] <= kMaxReplyDataLength &&
           length == bytes[1] + kFrameOverhead &&
           FrameChecksum(bytes, length - 1) == bytes[length - 1];
}

std::string EchoGuard::HexText(const uint8_t* bytes, size_t n) {
    if (n == 0)
        return "无";
    std::string text;
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", bytes[i]);
        text += hex;
    }
    return text;
}

void EchoGuard::Heard(EchoState state) {
    heard_ = state;
    if (!line_.empty() && mode_ == EchoMode::Auto)
        EchoMemory::Instance().Note(line_, state);
}

void EchoGuard::Decided(ByteLink& link, EchoState state, const std::string& why) {
    Heard(state);
    if (LinkTrace* trace = link.Trace())
        trace->EchoDecided(state == EchoState::Yes, why);
}

EchoState EchoGuard::Remembered() const {
    return line_.empty() ? EchoState::Unknown : EchoMemory::Instance().Recall(line_);
}

void EchoGuard::Start(EchoMode mode, long baud, std::string line) {
    mode_ = mode;
    line_ = std::move(line);
    baud_ = baud > 0 ? baud : kDefaultBaud;
    heard_ = mode == EchoMode::Off ? EchoState::No : EchoState::Unknown;
    kept_.clear();
    collision_.clear();
    echoed_ = 0;
}

uint32_t EchoGuard::EchoWindowMs(size_t n) const {
    const uint64_t wire =
        (n * kBitsPerByte * 1000 + static_cast<uint64_t>(baud_) - 1) / static_cast<uint64_t>(baud_);
    return static_cast<uint32_t>(wire) + kEchoMarginMs;
}

std::vector<uint8_t> EchoGuard::ReadWithin(ByteLink& link, const ReadTimeouts& timeouts, size_t n,
                                           uint32_t ms) {
    std::vector<uint8_t> got(n);
    link.SetReadTimeouts(ReadTimeouts{0, 0, ms});
    got.resize(link.ReceiveUpTo(got.data(), n));
    link.SetReadTimeouts(timeouts);
    return got;
}

std::vector<uint8_t> EchoGuard::ReadWhileEqual(ByteLink& link, const ReadTimeouts& timeouts,
                                               const uint8_t* sent, size_t n) {
    const SteadyClock::time_point deadline = AddMs(SteadyClock::now(), EchoWindowMs(n));
    std::vector<uint8_t> got;
    got.reserve(n);
    while (got.size() < n) {
        const int left = RemainingMs(SteadyClock::now(), deadline);
        if (left <= 0)
            break;
        uint8_t byte = 0;
        link.SetReadTimeouts(ReadTimeouts{0, 0, static_cast<uint32_t>(left)});
        if (link.ReceiveUpTo(&byte, 1) != 1)
            break;
        got.push_back(byte);
        if (byte != sent[got.size() - 1])
            break;  // no echo can be this: no reason to wait out the window
    }
    link.SetReadTimeouts(timeouts);
    return got;
}

std::vector<uint8_t> EchoGuard::ReadMore(ByteLink& link, size_t n) {
    std::vector<uint8_t> got(n);
    got.resize(link.ReceiveUpTo(got.data(), n));
    return got;
}

void EchoGuard::ReadUpTo(ByteLink& link, std::vector<uint8_t>& got, size_t n) {
    if (got.size() >= n)
        return;
    const std::vector<uint8_t> more = ReadMore(link, n - got.size());
    got.insert(got.end(), more.begin(), more.end());
}

bool EchoGuard::Compare(const uint8_t* sent, size_t n, const std::vector<uint8_t>& got) {
    echoed_ += got.size();
    if (got.size() == n && std::equal(got.begin(), got.end(), sent)) {
        heard_ = EchoState::Yes;
        return true;
    }
    // Only bytes that differ show another sender; a short echo equal to what was sent is
    // one that comes late or not at all.
    if (got.size() < n && std::equal(got.begin(), got.end(), sent)) {
        const std::string window = std::to_string(EchoWindowMs(n)) + " 毫秒内";
        collision_ = got.empty()
                         ? "回显未到：发送 " + HexText(sent, n) + " 后 " + window +
                               "没有收到回显（适配器不回显，或回显来得晚）"
                         : "回显不全：发送 " + HexText(sent, n) + " 后 " + window + "只收到 " +
                               HexText(got.data(), got.size()) + "（适配器不回显，或回显来得晚）";
        return false;
    }
    collision_ = "线路冲突：回显与发送不符（发送 " + HexText(sent, n) + "，收到 " +
                 HexText(got.data(), got.size()) + "）";
    return false;
}

bool EchoGuard::AfterSend(ByteLink& link, const ReadTimeouts& timeouts, const uint8_t* sent,
                          size_t n, bool address) {
    kept_.clear();
    if (n == 0 || heard_ == EchoState::No)
        return true;
    // What is read back here belongs to the reply's line of the trace, not to one of its own.
    LinkTrace* trace = link.Trace();
    if (trace)
        trace->Hold();
    bool accepted = true;
    if (mode_ == EchoMode::On || heard_ == EchoState::Yes) {
        accepted = Compare(sent, n, ReadWithin(link, timeouts, n, EchoWindowMs(n)));
    } else if (address) {
        accepted = DecideAfterAddress(link, timeouts, sent[0]);
    } else {
        accepted = DecideAfterFrame(link, timeouts, sent, n);
    }
    if (!accepted && trace)
        trace->Release();  // no reply is read after a collision
    return accepted;
}

// A terminal answers its address byte with a whole frame (three bytes at least); the echo is
// the one byte. The frame that starts at the first byte back and the frame that starts after it
// are weighed by their length bytes and checksums: behind an echo that differs from the address
// a whole frame means another sender spoilt the echo, never that the line has none.
bool EchoGuard::DecideAfterAddress(ByteLink& link, const ReadTimeouts& timeouts, uint8_t address) {
    std::vector<uint8_t> got = ReadWithin(link, timeouts, 1, EchoWindowMs(1));
    if (got.empty()) {
        // An echo comes within its wire time.
        Decided(link, EchoState::No, "地址字节发出后回显时限内未收到字节");
        return true;
    }
    const bool equal = got[0] == address;
    ReadUpTo(link, got, 3);
    if (equal && got.size() == 1) {
        Decided(link, EchoState::Yes, "地址字节原样收回，其后无应答");  // no reply is that short
        ++echoed_;
        return true;
    }
    // Candidate lengths: from byte 0 (no echo) and from byte 1 (echo); shortest first behind an
    // equal byte, the reply from byte 0 first behind a differing one.
    const size_t asReply =
        got.size() > 1 && got[1] <= kMaxReplyDataLength ? got[1] + kFrameOverhead : 0;
    const size_t afterEcho =
        got.size() > 2 && got[2] <= kMaxReplyDataLength ? 1 + got[2] + kFrameOverhead : 0;
    std::vector<size_t> wanted;
    for (const size_t length : {asReply, afterEcho}) {
        if (length > 0)
            wanted.push_back(length);
    }
    if (equal)
        std::sort(wanted.begin(), wanted.end());
    bool ended = false;  // a read came short: nothing more is waited for
    for (const size_t length : wanted) {
        if (!ended) {
            ReadUpTo(link, got, length);
            ended = got.size() < length;
        }
        if (got.size() < length)
            continue;
        // A whole reply from byte 0 wins: a reply is never taken for an echo.
        if (length == asReply && IsWholeFrame(got.data(), length)) {
            Decided(link, EchoState::No, "应答帧从收到的第一个字节开始");
            kept_ = std::move(got);
            return true;
        }
        if (length == afterEcho && IsWholeFrame(got.data() + 1, length - 1)) {
            kept_.assign(got.begin() + 1, got.end());
            if (equal) {
                Decided(link, EchoState::Yes, "地址字节原样收回，其后是完整的应答帧");
                ++echoed_;
                return true;
            }
            Decided(link, EchoState::Yes, "地址字节的回显与发送不符，其后是完整的应答帧");
            kept_.clear();
            return Compare(&address, 1, {got[0]});
        }
    }
    // A damaged reply: the frame check will refuse it. On a line known to echo a first byte
    // other than the address is a spoilt echo.
    if (!equal && Remembered() == EchoState::Yes) {
        heard_ = EchoState::Yes;
        return Compare(&address, 1, {got[0]});
    }
    kept_ = std::move(got);  // still undecided
    return true;
}

// A reply may equal its request byte for byte, so the sent bytes coming back decide nothing by
// themselves: only more bytes behind them (the reply after the echo) show an echo. A byte that
// differs from the one sent ends the wait at once; then the frame from the first byte back (a
// reply, no echo) and the frame behind the request's length (a spoilt echo) are weighed.
bool EchoGuard::DecideAfterFrame(ByteLink& link, const ReadTimeouts& timeouts, const uint8_t* sent,
                                 size_t n) {
    std::vector<uint8_t> got = ReadWhileEqual(link, timeouts, sent, n);
    const EchoState before = Remembered();
    const bool differs = !got.empty() && got.back() != sent[got.size() - 1];
    if (differs && before == EchoState::Yes) {
        // A line that echoed before: the rest of the spoilt echo, for the log line.
        Decided(link, EchoState::Yes, "同一线路先前有回显，回显与发送不符");
        const std::vector<uint8_t> rest =
            ReadWithin(link, timeouts, n - got.size(), EchoWindowMs(n - got.size()));
        got.insert(got.end(), rest.begin(), rest.end());
        return Compare(sent, n, got);
    }
    if (differs) {
        const size_t first = got.size();  // the first byte that differs, counted from 1
        bool ended = false;               // a read came short: nothing more is waited for
        const auto readTo = [&](size_t length) {
            if (!ended) {
                ReadUpTo(link, got, length);
                ended = got.size() < length;
            }
            return got.size() >= length;
        };
        if (readTo(2) && got[1] <= kMaxReplyDataLength && readTo(got[1] + kFrameOverhead) &&
            IsWholeFrame(got.data(), got[1] + kFrameOverhead)) {
            Decided(link, EchoState::No,
                    "收到的第 " + std::to_string(first) +
                        " 个字节与发送不符，应答帧从收到的第一个字节开始");
            kept_ = std::move(got);
            return true;
        }
        if (readTo(n + 2) && got[n + 1] <= kMaxReplyDataLength &&
            readTo(n + got[n + 1] + kFrameOverhead) &&
            IsWholeFrame(got.data() + n, got[n + 1] + kFrameOverhead)) {
            Decided(link, EchoState::Yes, "请求的回显与发送不符，其后是完整的应答帧");
            got.resize(n);
            return Compare(sent, n, got);
        }
        kept_ = std::move(got);  // a damaged reply: the frame check will refuse it; undecided
        return true;
    }
    if (got.size() < n) {
        Decided(link, EchoState::No,
                got.empty() ? std::string("请求发出后回显时限内未收到字节")
                            : "回显时限内只收到 " + std::to_string(got.size()) + "/" +
                                  std::to_string(n) + " 个与发送相同的字节");
        kept_ = std::move(got);
        return true;
    }
    // What this line did on an earlier link settles it without waiting for a reply that
    // may never come behind an echo.
    if (before == EchoState::No) {
        heard_ = EchoState::No;
        if (LinkTrace* trace = link.Trace())
            trace->EchoDecided(false, "收到与请求相同的帧；同一线路先前无回显");
        kept_ = std::move(got);
        return true;
    }
    if (before == EchoState::Yes) {
        heard_ = EchoState::Yes;
        if (LinkTrace* trace = link.Trace())
            trace->EchoDecided(true, "请求原样收回；同一线路先前有回显");
        echoed_ += n;
        return true;
    }
    std::vector<uint8_t> behind = ReadMore(link, kFrameOverhead);
    if (behind.empty()) {
        kept_ = std::move(got);  // the reply itself, equal to the request; still undecided
        return true;
    }
    Decided(link, EchoState::Yes, "请求原样收回，其后还有字节");
    echoed_ += n;
    kept_ = std::move(behind);
    return true;
}

bool EchoGuard::Receive(ByteLink& link, uint8_t* bytes, size_t n) {
    const size_t from_kept = std::min(n, kept_.size());
    std::copy_n(kept_.begin(), from_kept, bytes);
    kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(from_kept));
    if (from_kept == n)
        return true;
    return link.Receive(bytes + from_kept, n - from_kept);
}

}  // namespace trelkon
