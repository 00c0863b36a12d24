// Trade collection: one record at a time, the re-collection of a date range,
// and the end of each.
#include <cmath>

#include "record_fields.h"
#include "terminal_operations.h"

namespace {

// A nonzero noRecord gives the fixed no-record line instead of the record's own lines.
std::string RecordText(const ComPtr<ITradeRecord>& record, int noRecord) {
    return noRecord ? "无交易记录！" : RecordLines(record);
}

}  // namespace

// A fresh record object is created on each call, and `read` fills it and sets noRecord. When
// `read` returns false the lambda returns nullopt, and Conclude reports the collection failure
// text. Result values are attached only when a record actually came.
int TerminalOperations::RecordOperation(const std::function<int(ITradeRecord*, int&)>& read) {
    return Conclude("采集交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
                        int noRecord = 0;
                        if (!read(record.get(), noRecord))
                            return std::nullopt;
                        done.line = RecordText(record, noRecord);
                        if (!noRecord)
                            done.values = TradeResult(record);
                        return done;
                    });
}

// Reads the next trade record through the protocol's ReadTrade.
int TerminalOperations::CollectTrade() {
    return RecordOperation(
        [&](ITradeRecord* record, int& noRecord) { return protocol_.ReadTrade(record, noRecord); });
}

// Ends trade collection; on success the log gets the closing line.
int TerminalOperations::FinishCollect() {
    return Conclude("结束采集交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.EndReadTrade())
                            return std::nullopt;
                        done.line = "结束采集交易记录成功！";
                        return done;
                    });
}

int TerminalOperations::RecollectRange(DATE start, DATE end) {
    // Dates are compared by whole day only. For example, start 10.75 and end 10.25 are both day
    // 10, so they pass. End day 9 against start day 10 is refused before anything is sent.
    if (std::trunc(end) < std::trunc(start)) {
        AppendLog("起始日期不能大于截至日期！");
        return 0;
    }
    return RecordOperation([&](ITradeRecord* record, int& noRecord) {
        return protocol_.Recollect(start, end, record, noRecord);
    });
}

// Ends re-collection; on success the log gets its own closing line.
int TerminalOperations::FinishRecollect() {
    return Conclude("结束重采集交易记录失败！", AfterError::EmptyLine,
                    [&]() -> std::optional<CommandResult> {
                        CommandResult done;
                        if (!protocol_.EndRecollect())
                            return std::nullopt;
                        done.line = "结束重采集交易记录成功！";
                        return done;
                    });
}
