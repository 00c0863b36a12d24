// Single-exchange commands that read or set one piece of terminal information.
#include <algorithm>
#include <vector>

#include "codec.h"
#include "protocol_table.h"
#include "reply_reader.h"
#include "terminal_protocol.h"

int CTerminalProtocol::GetVersion(USHORT& version) {
    version = 0;
    if (!Begin(fn::kVersion) || !Exchange(Send::AndReceive))
        return 0;
    ReplyReader reply(frame_);
    USHORT value = 0;
    if (!reply.Word(value))
        return 0;
    version = value;
    return 1;
}

int CTerminalProtocol::GetDateTime(DATE& date, ClockReading* reading) {
    if (!Begin(fn::kReadClock) || !Exchange(Send::AndReceive))
        return 0;
    ReplyReader reply(frame_);
    std::array<BYTE, kBcdClockLength> field{};  // year, month, day, hour, minute, second
    for (int i = kBcdClockLength - 1; i >= 0; --i) {
        if (!reply.Byte(field[i]))
            return 0;
    }
    const auto time = DecodeBcdClock(field);
    const auto value = time ? DateFromCalendar(*time) : std::nullopt;
    if (value)
        date = *value;  // an invalid clock leaves it
    if (reading) {
        reading->bytes = field;
        reading->valid = value.has_value();
    }
    return 1;
}

int CTerminalProtocol::SetDateTime(DATE date) {
    const auto time = CalendarFromDate(date);
    if (!time || !Begin(fn::kSetClock, {FieldValue::Time(Field::Clock, *time)}))
        return 0;
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::ClearTrades() {
    // The confirmation bytes come from the table.
    if (!Begin(fn::kClearTrades))
        return 0;
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::GetTaskNumber(LONG& task) {
    if (!Begin(fn::kReadTask) || !Exchange(Send::ThenReceive))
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
    if (!Begin(fn::kSetTask, {FieldValue::Number(Field::Task, task)}))
        return 0;
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::ReadFlash(LONG sector, USHORT address, BYTE length, std::span<BYTE> buffer) {
    if (buffer.size() < length)
        return 0;
    // The table takes a sector above 255 in two bytes.
    if (!Begin(fn::kReadFlash, {FieldValue::Number(Field::Sector, sector),
                                FieldValue::Number(Field::FlashAddress, address),
                                FieldValue::Number(Field::FlashLength, length)}) ||
        !Exchange(Send::AndReceive))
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
    if (!Begin(fn::kSetDaySum, {FieldValue::Number(Field::DaySum, *cents)}))
        return 0;
    return Exchange(Send::AndReceive) ? 1 : 0;
}

int CTerminalProtocol::GetGID(std::array<ULONG, 2>& gid) {
    if (!Begin(fn::kReadGid) || !Exchange(Send::AndReceive))
        return 0;
    ReplyReader reply(frame_);
    ULONG first = 0, second = 0;
    if (!reply.Long(second) || !reply.Long(first))
        return 0;
    gid = {first, second};
    return 1;
}
