// The download flows: voice files, the upgrade image, font and icon files. Each block goes
// with its tries, through an unplugged adapter or a converter that dropped the connection.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <string_view>

#include "terminal_operations.h"

struct FilePart;

class DownloadFlow {
  public:
    // `operations` must outlive the flow.
    explicit DownloadFlow(TerminalOperations& operations) : ops_(operations) {}

    // One flow each; the link must be open. A cancel request stops a download before its next
    // block exchange or file, never inside one exchange, and kCancelled is then its only
    // closing line. Progress runs over the blocks of all its files: once with 0 before the
    // first block, then after every block taken; the total is known before the first block
    // and the count ends at the total when the run succeeds.
    // Checks every voice file, then clears the voice prompts and, when that worked, sends the
    // files; a file that cannot go leaves the terminal's prompts untouched.
    int UpdateVoiceFiles(std::span<const std::string> paths);
    int DownloadUpgrade(const std::string& path);
    int ClearFontIconLibrary();
    int DownloadFontIcons(std::span<const std::string> paths);

    static constexpr std::string_view kCancelled = "下载已取消。";
    // True when the last flow ended on a cancel request.
    bool Cancelled() const noexcept { return cancelled_.load(); }

  private:
    struct Stop {};  // ends a flow between two exchanges
    void StopIfCancelled() const;
    void StartProgress(int blocksTotal);
    void BlockTaken();
    using BlockCommand = int (CTerminalProtocol::*)(std::span<const BYTE>);
    // Up to kBlockAttempts tries, with a state poll after each failed one; a cancel request
    // is read before each try, so a dead line does not hold it for all four. For a numbered
    // block (from 1) in converter mode, a failed try that leaves the converter connection
    // down reopens the link once and gives the block its tries again.
    bool Retried(const std::function<int()>& attempt, int block = 0);
    // Reopens the dropped converter link before `block` (ReopenDropped); false, with the
    // reason logged, when it cannot.
    bool Reconnect(int block);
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

    TerminalOperations& ops_;
    std::atomic<bool> cancelled_{false};
    int blocksSent_ = 0;
    int blocksTotal_ = 0;
};
