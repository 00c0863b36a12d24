/*
 * Fills the same capped file list and runs the same downloads as DownloadList. Here the code calls
 * AppendLog, RunLinked and the flow methods unqualified on the presenter, instead of going through
 * an operations object and a separate flow.
 */
#include "file_download_presenter.h"

#include <algorithm>

#include "path_length_sort.h"
#include "printf_text.h"

void CFileDownloadPresenter::FillList(std::span<const std::string> chosen, bool sortByLength) {
    // Paths beyond kMaxFiles are dropped before sorting, so the longest-first sort only reorders
    // the kept ones.
    const size_t kept = std::min(chosen.size(), kMaxFiles);
    files_.assign(chosen.begin(), chosen.begin() + static_cast<ptrdiff_t>(kept));
    if (sortByLength)
        SortByPathLength(files_);
    for (const auto& path : files_)
        AppendLog(path);
    AppendLog(Format("文件数量共%zu个", files_.size()));
    if (chosen.size() > kMaxFiles)
        AppendLog(Format("最多 %zu 个文件，其余 %zu 个未加入。", kMaxFiles, chosen.size() - kept));
}

void CFileDownloadPresenter::OpenVoiceFiles(std::span<const std::string> chosen) {
    FillList(chosen, true);
}

void CFileDownloadPresenter::OpenFontIconFiles(std::span<const std::string> chosen) {
    FillList(chosen, false);
}

void CFileDownloadPresenter::OpenUpgradeFile(const std::optional<std::string>& chosen) {
    if (chosen) {
        upgradePath_ = *chosen;
        AppendLog("升级文件打开成功");
    } else {
        AppendLog("升级文件打开失败");
    }
}

int CFileDownloadPresenter::DownloadVoiceFiles() {
    return RunLinked([&] {
        const int updated = UpdateVoiceFiles(files_);
        // The DownloadCancelled check keeps a cancelled run from also logging a success or failure
        // line.
        if (!DownloadCancelled())
            AppendLog(updated ? "语音文件更新成功！" : "语音文件更新失败！");
        return updated;
    });
}

int CFileDownloadPresenter::DownloadUpgradeFile() {
    return RunLinked([&] {
        const int done = DownloadUpgrade(upgradePath_);
        if (!done && !DownloadCancelled())
            AppendLog("升级文件更新失败！");
        return done;
    });
}

int CFileDownloadPresenter::ClearFontIconFiles() {
    // Clearing the font and icon library adds no closing line of its own here.
    return RunLinked([&] { return ClearFontIconLibrary(); });
}

int CFileDownloadPresenter::DownloadFontIconFiles() {
    return RunLinked([&] {
        const int done = DownloadFontIcons(files_);
        if (!DownloadCancelled())
            AppendLog(done ? "字库图标下载成功！" : "字库图标下载失败！");
        return done;
    });
}
