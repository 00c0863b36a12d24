// Collecting every record of a terminal without losing or repeating one. The terminal drops a
// record only when the next request (0x10) acknowledges it, so that request goes out only
// after the record has been kept. A cancel request still sends that acknowledgement for the
// record kept last, and the record it brings stays on the terminal for the next run.
//
// After any exchange that failed the next request is the one that acknowledges nothing
// (0x00): its answer is the terminal's oldest record not acknowledged, which may be one kept
// already (our acknowledgement was lost); that one is not kept again. A reply to 0x10 that
// repeats a kept record cannot be that request's answer (a late or doubled reply that got
// past the link): it is dropped and the run starts over with 0x00, so that nothing is
// acknowledged that was not kept.
#include <algorithm>
#include <set>
#include <vector>

#include "collect_all_flow.h"
#include "printf_text.h"
#include "record_fields.h"

int CollectAllFlow::Run(const std::function<bool(const ComPtr<ITradeRecord>&)>& kept) {
    int taken = 0;
    int failures = 0;
    std::set<std::vector<BYTE>> keptRecords;  // in this run
    bool owed = false;  // a kept record is the terminal's current one, not yet acknowledged
    const auto end = [&](int result) {
        ops_.FinishCollect();
        ops_.AppendLog(Format("共采集 %d 条交易记录。", taken));
        return result;
    };
    // The link is gone for good: no end request can go out, so none is claimed.
    const auto endWithoutLink = [&] {
        if (ops_.CancelRequested())
            ops_.AppendLog("采集已取消。");
        ops_.AppendLog(owed ? "结束采集交易记录失败！链路已断开，结束请求未能发出；最后保存的一条"
                              "记录若未获确认，下次采集时会再次收到。"
                            : "结束采集交易记录失败！链路已断开，结束请求未能发出。");
        ops_.AppendLog(Format("共采集 %d 条交易记录。", taken));
        return 0;
    };
    try {
        for (;;) {
            if (ops_.CancelRequested() && !owed) {
                ops_.AppendLog("采集已取消。");
                return end(0);
            }
            auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
            int noRecord = 0;
            bool read = false;
            const bool marksNothing = ops_.Protocol().Session().ReadStart().load();
            try {
                read = ops_.Protocol().ReadTrade(record.get(), noRecord);
            } catch (const _com_error& e) {
                if (!ops_.AdapterUnplugged(e)) {
                    ops_.LogLinkError(e);
                } else if (ops_.WaitForAdapter(e)) {
                    // The next request starts over from the oldest record not acknowledged.
                    failures = std::max(failures, 1);
                    continue;
                } else {
                    return endWithoutLink();
                }
            }
            if (!read) {
                ops_.LogLineNotices();
                ops_.AppendLog("采集交易记录失败！");
                // Requests over a closed connection cannot succeed: take it again (a cancel
                // during the wait is seen at the top of the loop), or end at once.
                const bool dropped = ops_.ConverterDropped();
                if (dropped && !ops_.ReopenDropped("已重新连接，继续采集。"))
                    return endWithoutLink();
                // A peer that closes every connection it takes would swallow the end
                // request as well.
                if (++failures >= TerminalOperations::kBlockAttempts)
                    return dropped ? endWithoutLink() : end(0);
                continue;  // the next request starts over from the oldest unacknowledged
            }
            if (noRecord) {
                ops_.AppendLog("无交易记录！");
                return end(1);
            }
            std::vector<BYTE> raw = RawFrameBytes(record);
            if (keptRecords.contains(raw)) {
                if (marksNothing) {
                    failures = 0;
                    owed = true;  // still the terminal's: the next request acknowledges it
                } else {
                    ops_.AppendLog("收到已采集过的记录，重新同步。");
                    ops_.Protocol().Session().ReadStart() = true;
                    if (++failures >= TerminalOperations::kBlockAttempts)
                        return end(0);
                }
                continue;
            }
            failures = 0;
            owed = false;  // this request acknowledged the record kept before
            if (ops_.CancelRequested()) {
                // 0x11 leaves this record, not shown, on the terminal.
                ops_.AppendLog("采集已取消。");
                return end(0);
            }
            ops_.AppendRecord(RecordLines(record));
            ops_.Report(TradeResult(record));
            if (!kept(record)) {
                // 0x11 ends the run and leaves this record on the terminal.
                return end(0);
            }
            ++taken;
            keptRecords.insert(std::move(raw));
            owed = true;
        }
    } catch (const _com_error& e) {
        ops_.LogLinkError(e);
        return end(0);
    }
}
