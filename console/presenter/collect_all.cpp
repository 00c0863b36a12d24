// Collecting every record of a terminal without losing or repeating one. The terminal drops a
// record only when the next request (0x10) acknowledges it, so that request goes out only
// after the record has been kept. A cancel request still sends that acknowledgement for the
// record kept last, and the record it brings stays on the terminal for the next run.
#include <algorithm>
#include <vector>

#include "command_presenter.h"
#include "printf_text.h"
#include "record_fields.h"

int CCommandPresenter::CollectAllTrades(const std::function<bool()>& kept) {
    return CollectAllTrades([&](const ComPtr<ITradeRecord>&) { return kept(); });
}

int CCommandPresenter::CollectAllTrades(
    const std::function<bool(const ComPtr<ITradeRecord>&)>& kept) {
    int taken = 0;
    int failures = 0;
    std::vector<BYTE> lastKept;
    bool owed = false;  // lastKept is kept and its acknowledgement has not gone out
    const auto end = [&](int result) {
        FinishCollect();
        AppendLog(Format("共采集 %d 条交易记录。", taken));
        return result;
    };
    try {
        for (;;) {
            if (cancelRequested_.load() && !owed) {
                AppendLog("采集已取消。");
                return end(0);
            }
            auto record = ComPtr<ITradeRecord>::Create(CLSID_TradeRecord);
            int noRecord = 0;
            bool read = false;
            try {
                read = protocol_.ReadTrade(record.get(), noRecord);
            } catch (const _com_error& e) {
                if (!AdapterUnplugged(e)) {
                    AppendLog(e.Description());
                } else if (WaitForAdapter(e)) {
                    // The next request starts over from the oldest record not acknowledged.
                    failures = std::max(failures, 1);
                    continue;
                } else {
                    return end(0);
                }
            }
            if (!read) {
                LogLineNotices();
                AppendLog("采集交易记录失败！");
                if (++failures >= kBlockAttempts)
                    return end(0);
                continue;  // the next request starts over from the oldest unacknowledged
            }
            if (noRecord) {
                AppendLog("无交易记录！");
                return end(1);
            }
            std::vector<BYTE> raw = RawFrameBytes(record);
            // After a failure the terminal hands out the oldest record it still holds: the
            // one kept last when our acknowledgement never reached it.
            const bool repeated = failures > 0 && raw == lastKept;
            failures = 0;
            if (repeated)
                continue;
            owed = false;  // this request acknowledged lastKept
            if (cancelRequested_.load()) {
                // 0x11 leaves this record, not shown, on the terminal.
                AppendLog("采集已取消。");
                return end(0);
            }
            AppendLog(RecordLines(record));
            Report(TradeResult(record));
            if (!kept(record)) {
                // 0x11 ends the run and leaves this record on the terminal.
                return end(0);
            }
            ++taken;
            lastKept = std::move(raw);
            owed = true;
        }
    } catch (const _com_error& e) {
        AppendLog(e.Description());
        return end(0);
    }
}
