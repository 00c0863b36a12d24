/*
 * Keeps the download list and the upgrade path, and runs each DownloadFlow flow inside one
 * RunLinked call. The open methods fill files_ through FillList, which logs every kept path and
 * the count. The download methods hand files_ or upgradePath_ to the flow and add the closing line
 * only when the flow did not end on a cancel request.
 */
#include "download_list.h"

#include <algorithm>

#include "path_length_sort.h"
#include "printf_text.h"

void DownloadList::FillList(std::span<const std::string> chosen, bool sortByLength) {
    // Only the first kMaxFiles chosen paths are kept: with 95 chosen, 80 go in and the last line
    // names the 15 left out.
    const size_t kept = std::min(chosen.size(), kMaxFiles);
    files_.assign(chosen.begin(), chosen.begin() + static_cast<ptrdiff_t>(kept));
    if (sortByLength)
        SortByPathLength(files_);
    for (const auto& path : files_)
        ops_.AppendLog(path);
    ops_.AppendLog(Format("文件数量共%zu个", files_.size()));
    if (chosen.size() > kMaxFiles)
        ops_.AppendLog(
            Format("最多 %zu 个文件，其余 %zu 个未加入。", kMaxFiles, chosen.size() - kept));
}

void DownloadList::OpenVoiceFiles(std::span<const std::string> chosen) {
    FillList(chosen, true);
}

void DownloadList::OpenFontIconFiles(std::span<const std::string> chosen) {
    FillList(chosen, false);
}

void DownloadList::OpenUpgradeFile(const std::optional<std::string>& chosen) {
    if (chosen) {
        upgradePath_ = *chosen;
        ops_.AppendLog("升级文件打开成功");
    } else {
        ops_.AppendLog("升级文件打开失败");
    }
}

int DownloadList::DownloadVoiceFiles() {
    return ops_.RunLinked([&] {
        const int updated = flow_.UpdateVoiceFiles(files_);
        if (!flow_.Cancelled())
            ops_.AppendLog(updated ? "语音文件更新成功！" : "语音文件更新失败！");
        return updated;
    });
}

int DownloadList::DownloadUpgradeFile() {
    return ops_.RunLinked([&] {
        const int done = flow_.DownloadUpgrade(upgradePath_);
        // Success gets no line here; only a failure that was not a cancel gets a closing line.
        if (!done && !flow_.Cancelled())
            ops_.AppendLog("升级文件更新失败！");
        return done;
    });
}

int DownloadList::ClearFontIconFiles() {
    return ops_.RunLinked([&] { return flow_.ClearFontIconLibrary(); });
}

int DownloadList::DownloadFontIconFiles() {
    return ops_.RunLinked([&] {
        const int done = flow_.DownloadFontIcons(files_);
        if (!flow_.Cancelled())
            ops_.AppendLog(done ? "字库图标下载成功！" : "字库图标下载失败！");
        return done;
    });
}
