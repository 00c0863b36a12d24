// Collecting and re-collecting trade records.
#include "codec.h"
#include "protocol_table.h"
#include "reply_reader.h"
#include "runtime/datetime.h"
#include "terminal_protocol.h"

int CTerminalProtocol::TakeRecord(ITradeRecord* record, int& noRecord, BYTE noneCode,
                                  std::atomic<bool>& startFlag) {
    // Records come with the collection's code, also when re-collected.
    if (replyFunction_ == fn::kCollect) {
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
    std::atomic<bool>& readStart = session_.ReadStart();
    Begin(kCommandTimeout, fn::kCollect);
    PutByte(readStart ? fn::kFirstRecord : fn::kNextRecord);
    // 0x10 would acknowledge the record whose reply was lost: after a failure the next
    // request asks again from the oldest uncollected record.
    try {
        if (Exchange(Send::ThenReceive) && TakeRecord(record, noRecord, fn::kNoRecord, readStart))
            return 1;
    } catch (...) {
        readStart = true;
        throw;
    }
    readStart = true;
    return 0;
}

int CTerminalProtocol::EndReadTrade() {
    Begin(0, fn::kCollect);  // keeps the time-out of the previous command
    PutByte(fn::kEndRecords);
    Exchange(Send::AndReceive);
    return 1;
}

int CTerminalProtocol::Recollect(DATE start, DATE end, ITradeRecord* record, int& noRecord) {
    noRecord = 0;
    if (!record)
        _com_issue_error(E_POINTER);
    std::atomic<bool>& recollectStart = session_.RecollectStart();
    Begin(kCommandTimeout, fn::kRecollect);
    if (recollectStart) {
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
        PutByte(fn::kNextRecord);
    }
    if (!Exchange(Send::ThenReceive))
        return 0;
    return TakeRecord(record, noRecord, fn::kNoRecollect, recollectStart);
}

int CTerminalProtocol::EndRecollect() {
    Begin(0, fn::kRecollect);  // keeps the time-out of the previous command
    PutByte(fn::kEndRecords);
    Exchange(Send::AndReceive);
    return 1;
}
