// Turns one operator action into one terminal command and its lines in the log: the face of
// the main window and of every command page over the terminal operations and their flows.
// Knows no GUI toolkit: it reads the link settings from a LinkSettings source and writes
// through a LogSink.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "download_flow.h"
#include "line_check.h"
#include "line_scan.h"
#include "terminal_operations.h"

class CCommandPresenter {
  public:
    // Works on the line's session, which every presenter of the line shares (the terminal a
    // poll selected holds for the next command, whichever presenter sends it). All three
    // references must outlive the presenter.
    CCommandPresenter(const LinkSettings& settings, LogSink& log, LinkSession& session);
    // A face over the operations of a line that are already there (one protocol on a line);
    // they must outlive the presenter.
    explicit CCommandPresenter(TerminalOperations& operations);
    virtual ~CCommandPresenter();
    CCommandPresenter(const CCommandPresenter&) = delete;
    CCommandPresenter& operator=(const CCommandPresenter&) = delete;

    // The operations this face runs, for callers that speak to the terminal themselves.
    TerminalOperations& Operations() { return ops_; }

    // TerminalOperations' link, operations and flows, one each.
    int OpenLink() { return ops_.OpenLink(); }
    int OpenLinkAt(int baudOverride, const std::string& lineOptions) {
        return ops_.OpenLinkAt(baudOverride, lineOptions);
    }
    void CloseLink() { ops_.CloseLink(); }
    void AppendLog(std::string_view text) { ops_.AppendLog(text); }
    int RunLinked(const std::function<int()>& operation) { return ops_.RunLinked(operation); }

    int QueryState(LONG address) { return ops_.QueryState(address); }
    int QueryVersion() { return ops_.QueryVersion(); }
    int QueryDateTime() { return ops_.QueryDateTime(); }
    int ApplyDateTime(DATE date) { return ops_.ApplyDateTime(date); }
    int SyncClockWithPc() { return ops_.SyncClockWithPc(); }
    int CollectTrade() { return ops_.CollectTrade(); }
    int FinishCollect() { return ops_.FinishCollect(); }
    int RecollectRange(DATE start, DATE end) { return ops_.RecollectRange(start, end); }
    int FinishRecollect() { return ops_.FinishRecollect(); }
    int ClearTradeArea() { return ops_.ClearTradeArea(); }
    int ApplyCategory(int number, double baseMoney, double limitAmount, int limitCount) {
        return ops_.ApplyCategory(number, baseMoney, limitAmount, limitCount);
    }
    int QueryCategory(int number) { return ops_.QueryCategory(number); }
    int ApplyCardKey(std::string_view keyText, int basicSector, int consumeSector) {
        return ops_.ApplyCardKey(keyText, basicSector, consumeSector);
    }
    int QueryTaskNumber() { return ops_.QueryTaskNumber(); }
    int ApplyTaskNumber(int task) { return ops_.ApplyTaskNumber(task); }
    int QueryGID() { return ops_.QueryGID(); }
    int ApplyDaySum(double yuan) { return ops_.ApplyDaySum(yuan); }
    int QueryFlash(int sector, int address, int length) {
        return ops_.QueryFlash(sector, address, length);
    }

    // LineScan (line_scan.h); the link must be open.
    int ScanLine(const ScanPlan& plan);
    static constexpr std::string_view kScanCancelled = LineScan::kCancelled;
    // LineCheck (line_check.h); opens the link itself.
    int CheckLine(const LineCheckPlan& plan);

    // CollectAllFlow (collect_all_flow.h), with `kept()` confirming each record is stored, or
    // with the record to keep handed to `keep`. The link must be open.
    int CollectAllTrades(const std::function<bool()>& kept);
    int CollectAllTrades(const std::function<bool(const ComPtr<ITradeRecord>&)>& keep);

    // DownloadFlow (download_flow.h); the link must be open.
    int UpdateVoiceFiles(std::span<const std::string> paths) {
        return downloads_.UpdateVoiceFiles(paths);
    }
    int DownloadUpgrade(const std::string& path) { return downloads_.DownloadUpgrade(path); }
    int ClearFontIconLibrary() { return downloads_.ClearFontIconLibrary(); }
    int DownloadFontIcons(std::span<const std::string> paths) {
        return downloads_.DownloadFontIcons(paths);
    }

    static constexpr int kMaxFlashRead = TerminalOperations::kMaxFlashRead;
    static constexpr int kBlockAttempts = TerminalOperations::kBlockAttempts;
    static constexpr int kAdapterReturnMs = TerminalOperations::kAdapterReturnMs;

    // Long actions. Cancel may come from any thread while a download runs on another: the
    // download stops before its next block exchange or file, never inside one exchange, and
    // logs kDownloadCancelled as its only closing line. The request stays until ResetCancel,
    // so one made before a download starts stops it before its first block.
    static constexpr std::string_view kDownloadCancelled = DownloadFlow::kCancelled;
    void Cancel() noexcept { ops_.Cancel(); }
    void ResetCancel() noexcept { ops_.ResetCancel(); }
    bool CancelRequested() const noexcept { return ops_.CancelRequested(); }
    // True when the last download flow ended on a cancel request.
    bool DownloadCancelled() const noexcept { return downloads_.Cancelled(); }
    // Called on the thread running a download: once with 0 before its first block, then after
    // every block taken; the total is known before the first block and sent ends at the
    // total when the run succeeds. Set it while no action runs; an empty function removes it.
    void SetProgress(DownloadProgress progress) { ops_.SetProgress(std::move(progress)); }
    // Where operations hand their values (none: only the log lines). Set it while no action
    // runs.
    void SetResultSink(ResultSink* sink) { ops_.SetResultSink(sink); }

  protected:
    CTerminalProtocol& Protocol() { return ops_.Protocol(); }
    DownloadFlow& Downloads() { return downloads_; }
    // Hands a result to the sink, after the lines that show it.
    void Report(const ResultFields& result) { ops_.Report(result); }

  private:
    std::unique_ptr<TerminalOperations> owned_;  // none over operations given
    TerminalOperations& ops_;
    DownloadFlow downloads_;
};
