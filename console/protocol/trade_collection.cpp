// Collecting and re-collecting trade records.
#include "codec.h"
#include "protocol_table.h"
#include "reply_reader.h"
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
    if (!Begin(fn::kCollect,
               {FieldValue::Number(Field::Step, readStart ? fn::kFirstRecord : fn::kNextRecord)}))
        return 0;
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
    // Keeps the time-out of the previous command.
    if (Begin(fn::kCollect, {FieldValue::Number(Field::Step, fn::kEndRecords)}, Timeout::Kept))
        Exchange(Send::AndReceive);
    return 1;
}

int CTerminalProtocol::Recollect(DATE start, DATE end, ITradeRecord* record, int& noRecord) {
    noRecord = 0;
    if (!record)
        _com_issue_error(E_POINTER);
    std::atomic<bool>& recollectStart = session_.RecollectStart();
    bool begun = false;
    if (recollectStart) {
        // The date range goes only with the first request after a state poll.
        const auto from = CalendarFromDate(start);
        const auto to = CalendarFromDate(end);
        begun = from && to &&
                Begin(fn::kRecollect,
                      {FieldValue::Time(Field::From, *from), FieldValue::Time(Field::To, *to)});
    } else {
        begun = Begin(fn::kRecollect, {FieldValue::Number(Field::Step, fn::kNextRecord)});
    }
    if (!begun || !Exchange(Send::ThenReceive))
        return 0;
    return TakeRecord(record, noRecord, fn::kNoRecollect, recollectStart);
}

int CTerminalProtocol::EndRecollect() {
    // Keeps the time-out of the previous command.
    if (Begin(fn::kRecollect, {FieldValue::Number(Field::Step, fn::kEndRecords)}, Timeout::Kept))
        Exchange(Send::AndReceive);
    return 1;
}
