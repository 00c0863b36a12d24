// The file download page without its window: the file list the open buttons fill, the upgrade
// file, and what each download button runs. Every download button opens and closes the link.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_presenter.h"

class CFileDownloadPresenter : public CCommandPresenter {
  public:
    static constexpr size_t kMaxFiles = 80;

    using CCommandPresenter::CCommandPresenter;

    // The open buttons, with the paths the operator chose in the order the chooser gave them
    // (none when cancelled). Voice files are listed longest path first. Both fill the one
    // list the download buttons use; paths beyond kMaxFiles are left out with a line.
    void OpenVoiceFiles(std::span<const std::string> chosen);
    void OpenFontIconFiles(std::span<const std::string> chosen);
    // The upgrade file, or none when the chooser was cancelled (the previous path stays).
    void OpenUpgradeFile(const std::optional<std::string>& chosen);

    // Checks every listed voice file, then clears the voice prompts and, when that worked,
    // sends the files; a file that cannot go leaves the terminal's prompts untouched. A download
    // stopped by Cancel ends with kDownloadCancelled alone, without the page's closing line.
    int DownloadVoiceFiles();
    int DownloadUpgradeFile();
    int ClearFontIconFiles();
    int DownloadFontIconFiles();

    const std::vector<std::string>& Files() const { return files_; }
    const std::string& UpgradePath() const { return upgradePath_; }

  private:
    void FillList(std::span<const std::string> chosen, bool sortByLength);

    std::vector<std::string> files_;
    std::string upgradePath_;
};
