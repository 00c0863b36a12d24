// The file download page without its window: the file list the open buttons fill, the upgrade
// file, and what each download button runs (DownloadList). Every download button opens and
// closes the link.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_presenter.h"
#include "download_list.h"

class CFileDownloadPresenter : public CCommandPresenter {
  public:
    static constexpr size_t kMaxFiles = DownloadList::kMaxFiles;

    CFileDownloadPresenter(const LinkSettings& settings, LogSink& log, LinkSession& session)
        : CCommandPresenter(settings, log, session), list_(Operations(), Downloads()) {}
    // Over the operations of a line that are already there; they must outlive the presenter.
    explicit CFileDownloadPresenter(TerminalOperations& operations)
        : CCommandPresenter(operations), list_(Operations(), Downloads()) {}

    // The open buttons, with the paths the operator chose in the order the chooser gave them
    // (none when cancelled). Voice files are listed longest path first. Both fill the one
    // list the download buttons use; paths beyond kMaxFiles are left out with a line.
    void OpenVoiceFiles(std::span<const std::string> chosen) { list_.OpenVoiceFiles(chosen); }
    void OpenFontIconFiles(std::span<const std::string> chosen) { list_.OpenFontIconFiles(chosen); }
    // The upgrade file, or none when the chooser was cancelled (the previous path stays).
    void OpenUpgradeFile(const std::optional<std::string>& chosen) {
        list_.OpenUpgradeFile(chosen);
    }

    // Checks every listed voice file, then clears the voice prompts and, when that worked,
    // sends the files; a file that cannot go leaves the terminal's prompts untouched. A download
    // stopped by Cancel ends with kDownloadCancelled alone, without the page's closing line.
    int DownloadVoiceFiles() { return list_.DownloadVoiceFiles(); }
    int DownloadUpgradeFile() { return list_.DownloadUpgradeFile(); }
    int ClearFontIconFiles() { return list_.ClearFontIconFiles(); }
    int DownloadFontIconFiles() { return list_.DownloadFontIconFiles(); }

    const std::vector<std::string>& Files() const { return list_.Files(); }
    const std::string& UpgradePath() const { return list_.UpgradePath(); }

  private:
    DownloadList list_;
};
