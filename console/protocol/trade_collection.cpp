// Collecting and re-collecting trade records.
#include "codec.h"
#include "protocol_state.h"
#include "reply_reader.h"
#include "runtime/datetime.h"
#include "terminal_protocol.h"

namespace {

constexpr BYTE kRecordReply = 0x69;
constexpr BYTE kFirstRequest = 0x00;
constexpr BYTE kNextRequest = 0x10;
constexpr BYTE kEndRequest = 0x11;

}  // namespace

int CTerminalProtocol::TakeRecord(ITradeRecord* record, int& noRecord, BYTE noneCode,
                                  std::atomic<bool>& startFlag) {
    if (replyFunction_ == kRecordReply) {
        if (!DecodeTradeRecord(record, frame_.get()))
            return 0;
        startFlag = false;
        return 1;
    }
    if (replyFunction_ == noneCode) {
        ReplyReader reply(frame_);
        BYTE none = 0;
        if (!reply.Byte(none) || none != 1)
            return 0;
        noRecord = 1;
        return 1;
    }
    return 0;
}

int CTerminalProtocol::ReadTrade(ITradeRecord* record, int& noRecord) {
    noRecord = 0;
    // Checked before asking: a record the terminal hands out must have a place to go.
    if (!record)
        _com_issue_error(E_POINTER);
    SharedProtocolState& state = ProtocolState();
    Begin(kCommandTimeout, 0x69);
    PutByte(state.readStart ? kFirstRequest : kNextRequest);
    // 0x10 would acknowledge the record whose reply was lost: after a failure the next
    // request asks again from the oldest uncollected record.
    try {
        if (Exchange(Send::ThenReceive) && TakeRecord(record, noRecord, 0xE9, state.readStart))
            return 1;
    } catch (...) {
        state.readStart = true;
        throw;
    }
    state.readStart = true;
    return 0;
}

int CTerminalProtocol::EndReadTrade() {
    Begin(0, 0x69);  // keeps the time-out of the previous command
    PutByte(kEndRequest);
    Exchange(Send::AndReceive);
    return 1;
}

int CTerminalProtocol::Recollect(DATE start, DATE end, ITradeRecord* record, int& noRecord) {
    noRecord = 0;
    if (!record)
        _com_issue_error(E_POINTER);
    SharedProtocolState& state = ProtocolState();
    Begin(kCommandTimeout, 0x6A);
    if (state.recollectStart) {
        // The date range goes only with the first request after a state poll.
        SYSTEMTIME from{}, to{};
        if (!VariantTimeToSystemTime(start, &from) || !VariantTimeToSystemTime(end, &to))
            return 0;
        for (const SYSTEMTIME* st : {&from, &to}) {
            PutByte(ToBcd(st->wYear % 100));
            PutByte(ToBcd(st->wMonth));
            PutByte(ToBcd(st->wDay));
        }
    } else {
        PutByte(kNextRequest);
    }
    if (!Exchange(Send::ThenReceive))
        return 0;
    return TakeRecord(record, noRecord, 0xEA, state.recollectStart);
}

int CTerminalProtocol::EndRecollect() {
    Begin(0, 0x6A);  // keeps the time-out of the previous command
    PutByte(kEndRequest);
    Exchange(Send::AndReceive);
    return 1;
}
