// Device information and settings commands of a terminal.
#include <algorithm>

#include "sim/error_codes.h"
#include "sim/terminal.h"

namespace vktm::sim {
namespace {

// Reads width bytes from pos as one big-endian value; for example, width 2 over bytes 12 34 gives
// 0x1234. Callers check the frame length first.
uint32_t GetBE(const std::vector<uint8_t>& d, size_t pos, int width) {
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        v = (v << 8) | d[pos + static_cast<size_t>(i)];
    }
    return v;
}

// Appends the low width bytes of value, most significant first.
void PutBE(std::vector<uint8_t>& d, uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
        d.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Reads six BCD bytes as years after 2000, month, day, hour, minute and second. It fails on any
// byte FromBcd rejects or on a date CivilTime::Valid rejects, and the caller must supply at least
// six bytes.
std::optional<CivilTime> DecodeBcdTime(const std::vector<uint8_t>& d) {
    int v[6];
    for (size_t i = 0; i < 6; ++i) {
        const auto x = FromBcd(d[i]);
        if (!x) {
            return std::nullopt;
        }
        v[i] = *x;
    }
    CivilTime t{2000 + v[0], v[1], v[2], v[3], v[4], v[5]};
    if (!t.Valid()) {
        return std::nullopt;
    }
    return t;
}

}  // namespace

Terminal::Answer Terminal::GetVersion(const Frame& f) {
    if (!f.data.empty()) {
        return Refuse(error::kBadLength);
    }
    std::vector<uint8_t> d;
    PutBE(d, s_.hardwareVersion, 2);
    return Reply(f.function, d);
}

Terminal::Answer Terminal::GetDateTime(const Frame& f,
                                       std::chrono::system_clock::time_point wallNow) {
    if (!f.data.empty()) {
        return Refuse(error::kBadLength);
    }
    // When a clockReply is stored, it is sent instead of the time and under its own function code.
    if (s_.clockReply) {
        return Reply(s_.clockReply->function, s_.clockReply->data);
    }
    // The terminal clock is local wall time plus the offset SetDateTime stored, so it keeps
    // running between sets.
    const CivilTime t = SecondsToCivil(LocalSeconds(wallNow) + s_.clockOffset.count());
    return Reply(f.function, {ToBcd(t.year), ToBcd(t.month), ToBcd(t.day), ToBcd(t.hour),
                              ToBcd(t.minute), ToBcd(t.second)});
}

Terminal::Answer Terminal::SetDateTime(const Frame& f,
                                       std::chrono::system_clock::time_point wallNow) {
    if (f.data.size() != 6) {
        return Refuse(error::kBadLength);
    }
    const auto t = DecodeBcdTime(f.data);
    if (!t) {
        return Refuse(error::kBadValue);
    }
    // Only the difference from local wall time is kept; setting 10:00:00 while local time is
    // 09:58:00 stores +120 s, and a read one minute later shows 10:01:00.
    s_.clockOffset = std::chrono::seconds(CivilToSeconds(*t) - LocalSeconds(wallNow));
    return Reply(f.function);
}

Terminal::Answer Terminal::GetTaskNumber(const Frame& f) {
    if (!f.data.empty()) {
        return Refuse(error::kBadLength);
    }
    // If no task number has been set, the reply is function 0xE9 with the single byte 0x01.
    if (!s_.taskNumber) {
        return Reply(0xE9, {0x01});
    }
    std::vector<uint8_t> d;
    PutBE(d, *s_.taskNumber, 4);
    return Reply(f.function, d);
}

Terminal::Answer Terminal::SetTaskNumber(const Frame& f) {
    if (f.data.size() != 4) {
        return Refuse(error::kBadLength);
    }
    s_.taskNumber = GetBE(f.data, 0, 4);
    return Reply(f.function);
}

Terminal::Answer Terminal::ReadFlash(const Frame& f) {
    // Sector in one byte (up to 255) or two, then the address in the sector and the length.
    if (f.data.size() != 4 && f.data.size() != 5) {
        return Refuse(error::kBadLength);
    }
    // Five bytes mean a two-byte sector and four bytes a one-byte sector; the sector address
    // always takes the next two bytes and the length the last one. For example, 01 00 20 10 reads
    // 16 bytes from sector 1 at 0x0020.
    const int sectorWidth = static_cast<int>(f.data.size()) - 3;
    const uint32_t sector = GetBE(f.data, 0, sectorWidth);
    const uint32_t offset = GetBE(f.data, static_cast<size_t>(sectorWidth), 2);
    const uint32_t length = f.data.back();
    constexpr uint32_t kMaxRead = 128;  // the terminal's frame buffer
    // The length limit is checked first, and Flash::InRange must accept the whole span before any
    // byte is read.
    if (length > kMaxRead || !Flash::InRange(sector, offset, length)) {
        return Refuse(error::kBadValue);
    }
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < length; ++i) {
        d.push_back(s_.flash.Read(sector, offset + i));
    }
    return Reply(f.function, d);
}

Terminal::Answer Terminal::SetDaySum(const Frame& f) {
    if (f.data.size() != 4) {
        return Refuse(error::kBadLength);
    }
    // The four bytes are read big-endian and taken as a two's-complement value.
    s_.daySumCents = static_cast<int32_t>(GetBE(f.data, 0, 4));
    return Reply(f.function);
}

Terminal::Answer Terminal::GetGid(const Frame& f) {
    if (!f.data.empty()) {
        return Refuse(error::kBadLength);
    }
    return Reply(f.function, std::vector<uint8_t>(s_.gid.begin(), s_.gid.end()));
}

Terminal::Answer Terminal::SetCategory(const Frame& f) {
    // Layout: flag, base money (4), daily limit (4), limit count, aux byte, six reserved bytes,
    // aux amount (4), and the category number at byte 21. Setting the same number again replaces
    // its entry.
    if (f.data.size() != 22) {
        return Refuse(error::kBadLength);
    }
    Category c;
    c.flag = f.data[0];
    c.baseMoneyCents = static_cast<int32_t>(GetBE(f.data, 1, 4));
    c.dailyLimitCents = static_cast<int32_t>(GetBE(f.data, 5, 4));
    c.dailyLimitCount = f.data[9];
    c.auxByte = f.data[10];
    for (size_t i = 0; i < 6; ++i) {
        c.reserved[i] = f.data[11 + i];
    }
    c.auxAmountCents = static_cast<int32_t>(GetBE(f.data, 17, 4));
    s_.categories[f.data[21]] = c;
    return Reply(f.function);
}

Terminal::Answer Terminal::GetCategory(const Frame& f) {
    if (f.data.size() != 1) {
        return Refuse(error::kBadLength);
    }
    const uint8_t number = f.data[0];
    const auto it = s_.categories.find(number);
    // An unknown number is answered with a default Category instead of being refused, and the flag
    // byte is never part of the reply.
    const Category c = it == s_.categories.end() ? Category{} : it->second;
    // The category number, then the 20 bytes in the order the set command sent them.
    std::vector<uint8_t> d{number};
    PutBE(d, static_cast<uint32_t>(c.baseMoneyCents), 4);
    PutBE(d, static_cast<uint32_t>(c.dailyLimitCents), 4);
    d.push_back(c.dailyLimitCount);
    d.push_back(c.auxByte);
    d.insert(d.end(), c.reserved.begin(), c.reserved.end());
    PutBE(d, static_cast<uint32_t>(c.auxAmountCents), 4);
    return Reply(f.function, d);
}

Terminal::Answer Terminal::SetCardConfig(const Frame& f) {
    if (f.data.size() != 14) {
        return Refuse(error::kBadLength);
    }
    // The key comes twice; a mismatch means it was garbled on the way.
    if (!std::equal(f.data.begin() + 2, f.data.begin() + 8, f.data.begin() + 8)) {
        return Refuse(error::kBadConfirm);
    }
    // Byte 0 is the basic sector and byte 1 the consume sector, followed by the six-byte key.
    s_.card.set = true;
    s_.card.basicSector = f.data[0];
    s_.card.consumeSector = f.data[1];
    std::copy(f.data.begin() + 2, f.data.begin() + 8, s_.card.key.begin());
    return Reply(f.function);
}

}  // namespace vktm::sim
