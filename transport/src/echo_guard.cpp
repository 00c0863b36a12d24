#include "echo_guard.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "trelkon/frame_checksum.h"

namespace trelkon {
namespace {

// Start bit, 8 data bits, parity bit, stop bit.
constexpr uint64_t kBitsPerByte = 11;
constexpr size_t kHeader = 3;  // function code, length, checksum
constexpr uint8_t kMaxData = 60;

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
    return length >= kHeader && bytes[1] <= kMaxData && length == bytes[1] + kHeader &&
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

void EchoGuard::Start(EchoMode mode, long baud, std::string line) {
    mode_ = mode;
    line_ = std::move(line);
    baud_ = baud > 0 ? baud : 19200;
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

std::vector<uint8_t> EchoGuard::ReadMore(ByteLink& link, size_t n) {
    std::vector<uint8_t> got(n);
    got.resize(link.ReceiveUpTo(got.data(), n));
    return got;
}

bool EchoGuard::Compare(const uint8_t* sent, size_t n, const std::vector<uint8_t>& got) {
    echoed_ += got.size();
    if (got.size() == n && std::equal(got.begin(), got.end(), sent)) {
        heard_ = EchoState::Yes;
        return true;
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
    if (mode_ == EchoMode::On || heard_ == EchoState::Yes)
        return Compare(sent, n, ReadWithin(link, timeouts, n, EchoWindowMs(n)));
    if (address)
        DecideAfterAddress(link, timeouts, sent[0]);
    else
        DecideAfterFrame(link, timeouts, sent, n);
    return true;
}

// A terminal answers its address byte with a whole frame (three bytes at least); the echo is
// the one byte. When the first byte back equals the address, the frame that starts at it and
// the frame that starts after it are weighed by their length bytes and checksums.
void EchoGuard::DecideAfterAddress(ByteLink& link, const ReadTimeouts& timeouts, uint8_t address) {
    std::vector<uint8_t> got = ReadWithin(link, timeouts, 1, EchoWindowMs(1));
    if (got.empty() || got[0] != address) {
        Heard(EchoState::No);  // an echo comes within its wire time and equals the byte
        kept_ = std::move(got);
        return;
    }
    const std::vector<uint8_t> next = ReadMore(link, 2);
    got.insert(got.end(), next.begin(), next.end());
    if (got.size() == 1) {
        Heard(EchoState::Yes);  // one byte and silence: no reply is that short
        kept_.clear();
        ++echoed_;
        return;
    }
    // Candidate lengths: from byte 0 (no echo) and from byte 1 (echo), shortest first.
    const size_t asReply = got[1] <= kMaxData ? got[1] + kHeader : 0;
    const size_t afterEcho = got.size() > 2 && got[2] <= kMaxData ? 1 + got[2] + kHeader : 0;
    std::vector<size_t> wanted;
    for (const size_t length : {asReply, afterEcho}) {
        if (length > 0)
            wanted.push_back(length);
    }
    std::sort(wanted.begin(), wanted.end());
    for (const size_t length : wanted) {
        if (got.size() < length) {
            const std::vector<uint8_t> more = ReadMore(link, length - got.size());
            got.insert(got.end(), more.begin(), more.end());
        }
        if (got.size() < length)
            break;
        // A whole reply from byte 0 wins: a reply is never taken for an echo.
        if (length == asReply && IsWholeFrame(got.data(), length)) {
            Heard(EchoState::No);
            kept_ = std::move(got);
            return;
        }
        if (length == afterEcho && IsWholeFrame(got.data() + 1, length - 1)) {
            Heard(EchoState::Yes);
            ++echoed_;
            kept_.assign(got.begin() + 1, got.end());
            return;
        }
    }
    kept_ = std::move(got);  // a damaged reply: the frame check will refuse it; still undecided
}

// A reply may equal its request byte for byte, so the sent bytes coming back decide nothing by
// themselves: only more bytes behind them (the reply after the echo) show an echo.
void EchoGuard::DecideAfterFrame(ByteLink& link, const ReadTimeouts& timeouts, const uint8_t* sent,
                                 size_t n) {
    std::vector<uint8_t> got = ReadWithin(link, timeouts, n, EchoWindowMs(n));
    if (got.size() < n || !std::equal(got.begin(), got.end(), sent)) {
        Heard(EchoState::No);
        kept_ = std::move(got);
        return;
    }
    // What this line did on an earlier link settles it without waiting for a reply that
    // may never come behind an echo.
    const EchoState before =
        line_.empty() ? EchoState::Unknown : EchoMemory::Instance().Recall(line_);
    if (before == EchoState::No) {
        heard_ = EchoState::No;
        kept_ = std::move(got);
        return;
    }
    if (before == EchoState::Yes) {
        heard_ = EchoState::Yes;
        echoed_ += n;
        return;
    }
    std::vector<uint8_t> behind = ReadMore(link, kHeader);
    if (behind.empty()) {
        kept_ = std::move(got);  // the reply itself, equal to the request; still undecided
        return;
    }
    Heard(EchoState::Yes);
    echoed_ += n;
    kept_ = std::move(behind);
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
