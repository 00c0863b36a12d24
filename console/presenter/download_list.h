// The files a download sends and its closing line: the list the file download page's open
// buttons fill, the upgrade file, and each download inside one link opening. Whoever runs a
// download (the page, vktm, a round over a site) goes through it, so the lines are the page's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "download_flow.h"

class DownloadList {
  public:
    static constexpr size_t kMaxFiles = 80;

    // Both must outlive the list.
    DownloadList(TerminalOperations& operations, DownloadFlow& flow)
        : ops_(operations), flow_(flow) {}

    // The chosen paths, in the order the chooser gave them (none when cancelled). Voice files
    // are listed longest path first. Both fill the one list the downloads use; paths beyond
    // kMaxFiles are left out with a line.
    void OpenVoiceFiles(std::span<const std::string> chosen);
    void OpenFontIconFiles(std::span<const std::string> chosen);
    // The upgrade file, or none when the chooser was cancelled (the previous path stays).
    void OpenUpgradeFile(const std::optional<std::string>& chosen);

    // Each opens and closes the link. A download stopped by a cancel request ends with the
    // flow's kCancelled alone, without the closing line.
    int DownloadVoiceFiles();
    int DownloadUpgradeFile();
    int ClearFontIconFiles();
    int DownloadFontIconFiles();

    const std::vector<std::string>& Files() const { return files_; }
    const std::string& UpgradePath() const { return upgradePath_; }

  private:
    void FillList(std::span<const std::string> chosen, bool sortByLength);

    TerminalOperations& ops_;
    DownloadFlow& flow_;
    std::vector<std::string> files_;
    std::string upgradePath_;
};
