// Turns one operator action into one terminal command and its lines in the log. Base of the
// main window and of every command page; knows no GUI toolkit: it reads the link settings
// from a LinkSettings source and writes through a LogSink.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link_settings.h"
#include "log_sink.h"
#include "result_sink.h"
#include "terminal_protocol.h"

struct FilePart;
struct ScanPlan;
struct LineCheckPlan;

// The result of a state poll: address, error code and request code.
ResultFields StateResult(LONG address, const TerminalError& error);
// A GID as the log shows it: eight hex bytes, little-endian, blank-separated.
std::string GidText(const std::array<ULONG, 2>& gid);

// Progress of one download run: blocks taken so far out of all blocks of all its files.
using DownloadProgress = std::function<void(int blocksSent, int blocksTotal)>;

class CCommandPresenter {
  public:
    // Works on the line's session, which every presenter of the line shares (the terminal a
    // poll selected holds for the next command, whichever presenter sends it). All three
    // references must outlive the presenter.
    CCommandPresenter(const LinkSettings& settings, LogSink& log, LinkSession& session);
    virtual ~CCommandPresenter();
    CCommandPresenter(const CCommandPresenter&) = delete;
    CCommandPresenter& operator=(const CCommandPresenter&) = delete;

    // Opens the link with the current settings; 0 (and the error in the log) on failure.
    int OpenLink();
    // OpenLink at another rate (0: the settings' rate) with other line options.
    int OpenLinkAt(int baudOverride, const std::string& lineOptions);
    void CloseLink();
    void AppendLog(std::string_view text);
    // One button press: OpenLink, and when it succeeds `operation` and CloseLink. The
    // operation's result, or 0 when the link did not open.
    int RunLinked(const std::function<int()>& operation);

    // One terminal command each; 1 when the terminal carried it out. The link must be open.
    int QueryState(LONG address);
    int QueryVersion();
    int QueryDateTime();
    int ApplyDateTime(DATE date);
    int SyncClockWithPc();
    int CollectTrade();
    int FinishCollect();
    int RecollectRange(DATE start, DATE end);
    int FinishRecollect();
    int ClearTradeArea();
    int ApplyCategory(int number, double baseMoney, double limitAmount, int limitCount);
    int QueryCategory(int number);
    int ApplyCardKey(std::string_view keyText, int basicSector, int consumeSector);
    int QueryTaskNumber();
    int ApplyTaskNumber(int task);
    int QueryGID();
    int ApplyDaySum(double yuan);
    int QueryFlash(int sector, int address, int length);

    // Polls every address of the plan's range and reads each terminal that answers: a line and
    // a "terminal" result each, then a summary line. Stops between two polls on a cancel
    // request (kScanCancelled). Progress runs from 0 to twice the number of addresses. The
    // link must be open.
    int ScanLine(const ScanPlan& plan);

    // Checks the line (line_check.h): opens the link itself at each rate it tries, one line
    // per finding and a "line-check" result. 1 when the line is usable. A cancel request stops
    // it between two polls; its last line then says how far it got.
    int CheckLine(const LineCheckPlan& plan);
    static constexpr std::string_view kScanCancelled = "扫描已取消。";

    // Collects records until the terminal has no more. Each record's lines and result go
    // out, then `kept()` must confirm they are safely stored before the next request
    // acknowledges the record; when it does not, the run ends and the record stays on the
    // terminal. A lost or damaged reply is asked for again (a record that comes twice
    // because an acknowledgement was lost is shown once), up to kBlockAttempts times in a
    // row. 1 when the terminal reported that it has no more records. A cancel request ends
    // the run after the exchange in hand; the record kept last is still acknowledged, and the
    // record that request brings stays on the terminal unshown. The link must be open.
    int CollectAllTrades(const std::function<bool()>& kept);
    // The same, with the record to keep handed to `keep` (booking it somewhere of its own).
    int CollectAllTrades(const std::function<bool(const ComPtr<ITradeRecord>&)>& keep);

    // Download flows; the link must be open.
    // Checks every voice file, then clears the voice prompts and, when that worked, sends the
    // files; a file that cannot go leaves the terminal's prompts untouched.
    int UpdateVoiceFiles(std::span<const std::string> paths);
    int DownloadUpgrade(const std::string& path);
    int ClearFontIconLibrary();
    int DownloadFontIcons(std::span<const std::string> paths);

    static constexpr int kMaxFlashRead = 26;
    static constexpr int kBlockAttempts = 4;
    // How long a download or a collection waits for an unplugged adapter to come back.
    static constexpr int kAdapterReturnMs = 15000;

    // Long actions. Cancel may come from any thread while a download runs on another: the
    // download stops before its next block exchange or file, never inside one exchange, and
    // logs kDownloadCancelled as its only closing line. The request stays until ResetCancel,
    // so one made before a download starts stops it before its first block.
    static constexpr std::string_view kDownloadCancelled = "下载已取消。";
    void Cancel() noexcept { cancelRequested_.store(true); }
    void ResetCancel() noexcept { cancelRequested_.store(false); }
    bool CancelRequested() const noexcept { return cancelRequested_.load(); }
    // True when the last download flow ended on a cancel request.
    bool DownloadCancelled() const noexcept { return downloadCancelled_.load(); }
    // Called on the thread running a download: once with 0 before its first block, then after
    // every block taken; the total is known before the first block and sent ends at the
    // total when the run succeeds. Set it while no action runs; an empty function removes it.
    void SetProgress(DownloadProgress progress) { progress_ = std::move(progress); }
    // Where operations hand their values (none: only the log lines). Set it while no action
    // runs.
    void SetResultSink(ResultSink* sink) { results_ = sink; }

  protected:
    CTerminalProtocol& Protocol() { return protocol_; }
    // Hands a result to the sink, after the lines that show it.
    void Report(const ResultFields& result);

  private:
    enum class AfterError { EmptyLine, FailureLine };
    // What a command the terminal carried out hands back: its line, and the values reported
    // after that line (none when their kind is empty).
    struct CommandResult {
        std::string line;
        ResultFields values;
    };
    // The common ending: `command` returns its result, or none when the terminal did not carry
    // it out, which logs `failure` as the line; a component error is logged at once and leaves
    // an empty line or the failure line. The line is logged in every case; 1 on success.
    int Conclude(std::string_view failure, AfterError after,
                 const std::function<std::optional<CommandResult>()>& command);
    int RecordOperation(const std::function<int(ITradeRecord*, int&)>& read);

    // Download helpers (download_flows.cpp).
    struct Cancelled {};  // ends a download flow between two exchanges
    void StopIfCancelled() const;
    void StartProgress(int blocksTotal);
    void BlockTaken();
    using BlockCommand = int (CTerminalProtocol::*)(std::span<const BYTE>);
    // Up to kBlockAttempts tries, with a state poll after each failed one; a cancel request
    // is read before each try, so a dead line does not hold it for all four. For a numbered
    // block (from 1) in converter mode, a failed try that leaves the converter connection
    // down reopens the link once and gives the block its tries again.
    bool Retried(const std::function<int()>& attempt, int block = 0);
    // One address of a scan: false when it is silent within `waitMs`.
    bool ScanAddress(int address, int waitMs, double& turnaroundMs);
    // After a scan: polls `selected` (-1: none was, nothing to do) so that commands go to it
    // again, and says in the log whether it answered.
    void Reselect(LONG selected);
    bool ConverterDropped();
    // Reopens the dropped converter link before `block` (ReopenDropped); false, with the
    // reason logged, when it cannot.
    bool Reconnect(int block);

    // Hardware between the PC and the bus (line_hardware.cpp).
    // Writes the lines the link noted (a collision on the bus) into the log.
    void LogLineNotices();
    // Each line of `notices` as a line of the log.
    void LogEachLine(std::string_view notices);
    // The error's text and, for a network link that could not send, a line naming the link
    // and what became of its connection.
    void LogLinkError(const _com_error& e);
    // True when `e` says the serial adapter went away while open.
    static bool AdapterUnplugged(const _com_error& e);
    // Waits up to kAdapterReturnMs for the unplugged adapter (the same stable path) and
    // reopens the link on it; false, with the reason logged, when it does not come back.
    // Selects the terminal again once it is back (SelectAgain).
    bool WaitForAdapter(const _com_error& unplugged);
    // Reopens a link the converter or RFC 2217 server dropped, trying again with growing
    // pauses for up to kAdapterReturnMs, logs `resumed` and selects the terminal again; false
    // when it is not back in time (the reason logged) or on a cancel request (nothing logged).
    bool ReopenDropped(const std::string& resumed);
    // Sleeps `pause`; false at once on a cancel request.
    bool PauseUnlessCancelled(std::chrono::milliseconds pause) const;
    // Polls the terminal commands go to, after the link came back; a line when it is silent.
    void SelectAgain();
    // "串口 1 即 /dev/ttyS0（serial8250）" after a poll that got no answer on a serial line.
    void LogSerialDevice();
    // The serial line as the user named it: "串口 1 即 /dev/ttyS0（serial8250）" for a port
    // number, "串口 /dev/ttyUSB0（ftdi_sio）" for a device path.
    std::string SerialDeviceText(const trelkon::LineFacts& facts) const;
    // Sends `data` in blocks; progress lines when `lastShown` is given.
    bool SendBlocks(std::span<const BYTE> data, BlockCommand send, int* lastShown);
    // True when every voice file can go (readable, a whole WAV header, a name the header
    // holds); otherwise a line for each that cannot. Sends nothing.
    bool CheckVoiceFiles(std::span<const std::string> paths, std::span<const FilePart> parts);
    bool UpdateVoiceFile(const std::string& path, const FilePart& part);
    bool DownloadFontIconFile(const std::string& path, const FilePart& part, int& lastShown);
    int RunFlow(const std::function<int()>& flow);
    // RunFlow for a transfer: stops at once on a pending cancel request.
    int RunDownload(const std::function<int()>& flow);

    const LinkSettings& settings_;
    LogSink& log_;
    CTerminalProtocol protocol_;
    std::atomic<bool> cancelRequested_{false};
    std::atomic<bool> downloadCancelled_{false};
    DownloadProgress progress_;
    ResultSink* results_ = nullptr;
    int blocksSent_ = 0;
    int blocksTotal_ = 0;
};
