// Single-exchange commands that read or set one piece of terminal information.
#include <algorithm>
#include <iterator>
#include <vector>

#include "codec.h"
#include "protocol_table.h"
#include "reply_reader.h"
#include "runtime/datetime.h"
#include "terminal_protocol.h"

namespace {

// The terminal's clock carries two year digits; like the trade records and the clock setting,
// every year is in this century.
WORD FullYear(unsigned twoDigits) {
    return static_cast<WORD>(2000 + twoDigits);
}

}  // namespace

int CTerminalProtocol::GetVersion(USHORT& version) {
    version = 0;
    Begin(kCommandTimeout, fn::kVersion);
    if (!Exchange(Send::AndReceive))
        return 0;
    ReplyReader reply(frame_);
    USHORT value = 0;
    if (!reply.Word(value))
        return 0;
    version = value;
    return 1;
}

int CTerminalProtocol::GetDateTime(DATE& date, ClockReading* reading) {
    Begin(kCommandTimeout, fn::kReadClock);
    if (!Exchange(Send::AndReceive))
        return 0;
    ReplyReader reply(frame_);
    BYTE field[6] = {};  // year, month, day, hour, minute, second
    for (int i = 5; i >= 0; --i) {
        if (!reply.Byte(field[i]))
            return 0;
    }
    SYSTEMTIME st{};
    st.wYear = FullYear(FromBcd(field[0]));
    st.wMonth = static_cast<WORD>(FromBcd(field[1]));
    st.wDay = static_cast<WORD>(FromBcd(field[2]));
    st.wHour = static_cast<WORD>(FromBcd(field[3]));
    st.wMinute = static_cast<WORD>(FromBcd(field[4]));
    st.wSecond = static_cast<WORD>(FromBcd(field[5]));
    DATE value = 0;
    const bool valid = std::all_of(std::begin(field), std::end(field), IsBcd) &&
                       SystemTimeToVariantTime(&st, &value) != 0;
    if (valid)
        date = value;  // an invalid clock leaves it
    if (reading) {
        std::copy(std::begin(field), std::end(field), reading->bytes.begin());
        reading->valid = valid;
    }
    return 1;
}

int CTerminalProtocol::SetDateTime(DATE date) {
    Begin(kCommandTimeout, fn::kSetClock);
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return 0;
    PutByte(ToBcd(st.wYear % 100));
    PutByte(ToBcd(st.wMonth));
    PutByte(ToBcd(st.wDay));
    PutByte(ToBcd(st.wHour));
    PutByte(ToBcd(st.wMinute));
    PutByte(ToBcd(st.wSecond));
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::ClearTrades() {
    Begin(kClearTradesTimeout, fn::kClearTrades);
    PutByte(0xAA);
    PutByte(0x55);
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::GetTaskNumber(LONG& task) {
    Begin(kCommandTimeout, fn::kReadTask);
    if (!Exchange(Send::ThenReceive))
        return 0;
    if (replyFunction_ == fn::kNoRecord) {  // no task number set
        task = -1;
        return 1;
    }
    if (replyFunction_ != fn::kReadTask)
        return 0;
    ReplyReader reply(frame_);
    ULONG value = 0;
    if (!reply.Long(value))
        return 0;
    task = static_cast<LONG>(value);
    return 1;
}

int CTerminalProtocol::SetTaskNumber(ULONG task) {
    Begin(kCommandTimeout, fn::kSetTask);
    PutLong(task);
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::ReadFlash(LONG sector, USHORT address, BYTE length, std::span<BYTE> buffer) {
    if (buffer.size() < length)
        return 0;
    Begin(kCommandTimeout, fn::kReadFlash);
    if (sector <= 255) {
        PutByte(static_cast<BYTE>(sector));
    } else {
        PutWord(static_cast<USHORT>(sector));
    }
    PutWord(address);
    PutByte(length);
    if (!Exchange(Send::AndReceive))
        return 0;
    // A reply with fewer data bytes than asked for is refused whole: the caller cannot tell
    // which bytes would be valid.
    ReplyReader reply(frame_);
    std::vector<BYTE> bytes(length);
    for (int i = length - 1; i >= 0; --i) {
        if (!reply.Byte(bytes[i]))
            return 0;
    }
    std::copy(bytes.begin(), bytes.end(), buffer.begin());
    return 1;
}

int CTerminalProtocol::SetDaySum(CY amount) {
    const auto cents = CentsFromCurrency(amount);
    if (!cents)
        return 0;  // does not fit the wire; sending its low bits would lie
    Begin(kCommandTimeout, fn::kSetDaySum);
    PutLong(static_cast<ULONG>(*cents));
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::GetGID(std::array<ULONG, 2>& gid) {
    Begin(kCommandTimeout, fn::kReadGid);
    if (!Exchange(Send::AndReceive))
        return 0;
    ReplyReader reply(frame_);
    ULONG first = 0, second = 0;
    if (!reply.Long(second) || !reply.Long(first))
        return 0;
    gid = {first, second};
    return 1;
}
