// Turns one operator action into one terminal command and its lines in the log. Base of the
// main window and of every command page; knows no GUI toolkit: it reads the link settings
// from a LinkSettings source and writes through a LogSink.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "link_settings.h"
#include "log_sink.h"
#include "terminal_protocol.h"

class CCommandPresenter {
  public:
    // Creates the presenter's CTerminalProtocol; raises _com_error when the link components
    // cannot be created. Both references must outlive the presenter.
    CCommandPresenter(const LinkSettings& settings, LogSink& log);
    virtual ~CCommandPresenter();
    CCommandPresenter(const CCommandPresenter&) = delete;
    CCommandPresenter& operator=(const CCommandPresenter&) = delete;

    // Opens the link with the current settings; 0 (and the error in the log) on failure.
    int OpenLink();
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

    // Download flows; the link must be open.
    int ClearVoiceFiles();
    int UpdateVoiceFiles(std::span<const std::string> paths);
    int DownloadUpgrade(const std::string& path);
    int ClearFontIconLibrary();
    int DownloadFontIcons(std::span<const std::string> paths);

    static constexpr int kMaxFlashRead = 26;
    static constexpr int kBlockAttempts = 4;

  protected:
    CTerminalProtocol& Protocol() { return protocol_; }

  private:
    enum class AfterError { EmptyLine, FailureLine };
    // The common ending: `command` returns the success flag and sets the result line on
    // success. A failure sets `failure` as the line; a component error is logged at once and
    // leaves an empty line or the failure line. The line is logged in every case.
    int Conclude(std::string_view failure, AfterError after,
                 const std::function<int(std::string& line)>& command);
    int RecordOperation(const std::function<int(ITradeRecord*, int&)>& read);

    // Download helpers (download_flows.cpp).
    using BlockCommand = int (CTerminalProtocol::*)(std::span<const BYTE>);
    // Up to kBlockAttempts tries, with a state poll after each failed one.
    bool Retried(const std::function<int()>& attempt);
    // Sends `data` in blocks; progress lines when `lastShown` is given.
    bool SendBlocks(std::span<const BYTE> data, BlockCommand send, int* lastShown);
    bool UpdateVoiceFile(const std::string& path);
    bool DownloadFontIconFile(const std::string& path, int& lastShown);
    int RunFlow(const std::function<int()>& flow);

    const LinkSettings& settings_;
    LogSink& log_;
    CTerminalProtocol protocol_;
};
