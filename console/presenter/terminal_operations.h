// Every terminal operation as a service: one command each, with its lines in the log and its
// values for a result sink. Works on the line's session, so whatever face runs it (a window
// page, vktm, a lines run, the site window) gets the same lines; knows no GUI toolkit. The
// flows (collect all, downloads, scan, line check) are objects of their own over this one.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "link_settings.h"
#include "log_sink.h"
#include "result_sink.h"
#include "terminal_protocol.h"

// The result of a state poll: address, error code and request code.
ResultFields StateResult(LONG address, const TerminalError& error);
// A GID as the log shows it: eight hex bytes, little-endian, blank-separated.
std::string GidText(const std::array<ULONG, 2>& gid);

// Progress of a long action: steps (blocks, addresses) done so far out of all of them.
using DownloadProgress = std::function<void(int blocksSent, int blocksTotal)>;

class TerminalOperations {
  public:
    // Works on the line's session, which everything working on the line shares (the terminal
    // a poll selected holds for the next command, whoever sends it). All three references
    // must outlive the operations.
    TerminalOperations(const LinkSettings& settings, LogSink& log, LinkSession& session);
    ~TerminalOperations();
    TerminalOperations(const TerminalOperations&) = delete;
    TerminalOperations& operator=(const TerminalOperations&) = delete;

    // Opens the link with the current settings; 0 (and the error in the log) on failure.
    int OpenLink();
    // OpenLink at another rate (0: the settings' rate) with other line options.
    int OpenLinkAt(int baudOverride, const std::string& lineOptions);
    void CloseLink();
    // OpenLink, and when it succeeds `operation` and CloseLink. The operation's result, or 0
    // when the link did not open.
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

    static constexpr int kMaxFlashRead = 26;
    // How long a command waits for its reply, for the faces that show it.
    static constexpr int kCommandTimeout = CTerminalProtocol::kCommandTimeout;
    // Tries of one exchange in a row before a flow gives up.
    static constexpr int kBlockAttempts = 4;
    // How long a download or a collection waits for an unplugged adapter to come back.
    static constexpr int kAdapterReturnMs = 15000;

    // The log and the results.
    void AppendLog(std::string_view text);
    // A collected record's lines (LogSink::AppendRecord).
    void AppendRecord(std::string_view lines);
    // Hands a result to the sink, after the lines that show it.
    void Report(const ResultFields& result);
    // Where operations hand their values (none: only the log lines). Set it while no action
    // runs.
    void SetResultSink(ResultSink* sink) { results_ = sink; }

    // Cancel may come from any thread while a long action runs on another; the request stays
    // until ResetCancel, so one made before an action starts stops it at once.
    void Cancel() noexcept { cancelRequested_.store(true); }
    void ResetCancel() noexcept { cancelRequested_.store(false); }
    bool CancelRequested() const noexcept { return cancelRequested_.load(); }
    // Called on the thread running a long action. Set it while no action runs; an empty
    // function removes it.
    void SetProgress(DownloadProgress progress) { progress_ = std::move(progress); }
    // Hands `done` of `total` to the progress function, when there is one.
    void ShowProgress(int done, int total) const;

    // For flows and callers that speak to the terminal themselves (a survey).
    CTerminalProtocol& Protocol() { return protocol_; }
    const LinkSettings& Settings() const { return settings_; }

    // The hardware between the PC and the bus (line_hardware.cpp), for the flows.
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
    // True when the converter or RFC 2217 server closed the link's connection.
    bool ConverterDropped();
    // Reopens a link the converter or RFC 2217 server dropped, trying again with growing
    // pauses for up to kAdapterReturnMs, logs `resumed` and selects the terminal again; false
    // when it is not back in time (the reason logged) or on a cancel request (nothing logged).
    bool ReopenDropped(const std::string& resumed);
    // "串口 1 即 /dev/ttyS0（serial8250）" after a poll that got no answer on a serial line.
    void LogSerialDevice();
    // The serial line as the user named it: "串口 1 即 /dev/ttyS0（serial8250）" for a port
    // number, "串口 /dev/ttyUSB0（ftdi_sio）" for a device path.
    std::string SerialDeviceText(const trelkon::LineFacts& facts) const;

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
    // Sleeps `pause`; false at once on a cancel request.
    bool PauseUnlessCancelled(std::chrono::milliseconds pause) const;
    // Polls the terminal commands go to, after the link came back; a line when it is silent.
    void SelectAgain();

    const LinkSettings& settings_;
    LogSink& log_;
    CTerminalProtocol protocol_;
    std::atomic<bool> cancelRequested_{false};
    DownloadProgress progress_;
    ResultSink* results_ = nullptr;
};
