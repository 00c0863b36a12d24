// Download flows: voice files, the upgrade image, font and icon files.
#include <algorithm>
#include <vector>

#include "download_flow.h"

#include "download_file.h"
#include "printf_text.h"

namespace {

// The line for a file that cannot go; empty when it can.
std::string FaultText(FilePart::Fault fault, const std::string& name, const char* failed) {
    switch (fault) {
        case FilePart::Fault::None:
            return {};
        case FilePart::Fault::Unreadable:
            return Format("%s %s：文件不存在或无法读取", name.c_str(), failed);
        case FilePart::Fault::BadLength:
            return Format("%s %s：文件长度不对", name.c_str(), failed);
    }
    return {};
}

// The line for a name the header cannot carry; empty when `gbk`, the name in GBK, fits.
std::string NameText(const std::string& name, const std::optional<std::string>& gbk,
                     size_t nameBytes, const char* failed) {
    // A failed conversion is reported before the length check, since there is no GBK size to
    // measure.
    if (!gbk)
        return Format("%s %s：文件名含有无法转换为 GBK 的字符", name.c_str(), failed);
    if (gbk->size() > nameBytes)
        return Format("%s %s：文件名超过 %zu 字节", name.c_str(), failed, nameBytes);
    return {};
}

int BlockCount(const FilePart& part) {
    if (part.fault != FilePart::Fault::None)
        return 0;
    // Rounds up: a 250-byte part is three blocks of 124, 124 and 2 bytes, and a faulty part counts
    // none.
    return static_cast<int>((part.length + kBlockData - 1) / kBlockData);
}

int BlockCount(std::span<const FilePart> parts) {
    int total = 0;
    for (const auto& part : parts)
        total += BlockCount(part);
    return total;
}

// Each file is read once per run: the same bytes are checked, counted and sent.
std::vector<FilePart> ReadParts(std::span<const std::string> paths, const auto& read) {
    // Parts stay in path order, so index i of the result matches paths[i] in the callers.
    std::vector<FilePart> parts;
    parts.reserve(paths.size());
    for (const auto& path : paths)
        parts.push_back(read(path));
    return parts;
}

// Names that start with these prefixes are sent whole rather than from the bitmap pixel offset.
bool WholeFontIconFile(const std::string& name) {
    return name.starts_with("Dis_") || name.starts_with("Pri_");
}

}  // namespace

// Clears the cancelled flag for this run. A Stop thrown anywhere inside the flow becomes the
// cancel line and 0, a COM error becomes a logged link error and 0, and any other exception
// propagates.
int DownloadFlow::RunFlow(const std::function<int()>& flow) {
    cancelled_.store(false);
    try {
        return flow();
    } catch (const Stop&) {
        cancelled_.store(true);
        ops_.AppendLog(kCancelled);
        return 0;
    } catch (const _com_error& e) {
        ops_.LogLinkError(e);
        return 0;
    }
}

int DownloadFlow::RunDownload(const std::function<int()>& flow) {
    return RunFlow([&] {
        // Checks the cancel request before the flow reads any file, so a cancel made earlier stops
        // the run at once.
        StopIfCancelled();
        return flow();
    });
}

void DownloadFlow::StopIfCancelled() const {
    if (ops_.CancelRequested())
        throw Stop{};
}

void DownloadFlow::StartProgress(int blocksTotal) {
    blocksSent_ = 0;
    blocksTotal_ = blocksTotal;
    ops_.ShowProgress(blocksSent_, blocksTotal_);
}

void DownloadFlow::BlockTaken() {
    ++blocksSent_;
    // A file that grew since it was counted must not push the bar past its end.
    blocksTotal_ = std::max(blocksTotal_, blocksSent_);
    ops_.ShowProgress(blocksSent_, blocksTotal_);
}

// Tries the attempt up to kBlockAttempts times, and after each failed try logs the line notices
// and sends GetState(-1). An unplugged adapter that comes back restores the full count, while
// other COM errors propagate. A dropped connection is reopened once per block, which also restores
// the count. Returns false when the tries run out, the adapter does not return, or the reopen
// fails.
bool DownloadFlow::Retried(const std::function<int()>& attempt, int block) {
    bool reconnected = false;
    int tries = TerminalOperations::kBlockAttempts;
    while (tries-- > 0) {
        StopIfCancelled();
        try {
            if (attempt())
                return true;
            ops_.LogLineNotices();
            ops_.Protocol().GetState(-1);
        } catch (const _com_error& e) {
            if (!ops_.AdapterUnplugged(e))
                throw;
            // The block goes again on the adapter that came back.
            if (!ops_.WaitForAdapter(e)) {
                // A cancel made during the wait for the adapter ends the run as a cancel rather
                // than a failure.
                StopIfCancelled();
                return false;
            }
            tries = TerminalOperations::kBlockAttempts;
            continue;
        }
        // Tries over a closed connection cannot succeed: reopen it, once per block.
        if (block > 0 && !reconnected && ops_.ConverterDropped()) {
            reconnected = true;
            if (!Reconnect(block))
                return false;
            tries = TerminalOperations::kBlockAttempts;
        }
    }
    return false;
}

// The reopen logs the block number the download continues from; cancel is checked before the
// reopen and again when it fails, so a cancel made during the wait stops the run.
bool DownloadFlow::Reconnect(int block) {
    StopIfCancelled();
    if (ops_.ReopenDropped(Format("已重新连接，从第 %d 块继续下载。", block)))
        return true;
    StopIfCancelled();
    return false;
}

// Sends data in blocks of kBlockData bytes, each prefixed with its byte offset as a little-endian
// 32-bit value; block numbers count from 1. When lastShown is given, a percentage line is logged
// whenever the whole-percent value changes after a full block.
bool DownloadFlow::SendBlocks(std::span<const BYTE> data, BlockCommand send, int* lastShown) {
    const size_t length = data.size();
    size_t offset = 0;
    std::vector<BYTE> block;
    const auto sendFrom = [&](size_t count) {
        block.assign(4 + count, 0);
        PutLE32(block.data(), static_cast<uint32_t>(offset));
        std::copy_n(data.begin() + static_cast<ptrdiff_t>(offset), count, block.begin() + 4);
        const int number = static_cast<int>(offset / kBlockData) + 1;
        if (!Retried([&] { return (ops_.Protocol().*send)(block); }, number))
            return false;
        BlockTaken();
        return true;
    };
    // The length test comes first so that length - kBlockData cannot wrap for data shorter than
    // one block. For 250 bytes, full blocks go at offsets 0 and 124 (logging 49% and 99%), leaving
    // 2 bytes for the tail.
    while (length >= kBlockData && offset <= length - kBlockData) {
        if (!sendFrom(kBlockData))
            return false;
        offset += kBlockData;
        if (lastShown) {
            const int percent = static_cast<int>(uint64_t{offset} * 100 / length);
            if (percent != *lastShown) {
                ops_.AppendLog(Format("已下载：%d%%", percent));
                *lastShown = percent;
            }
        }
    }
    // The tail block is shorter than kBlockData; data that ends on a block boundary, or is empty,
    // sends no tail.
    return offset == length || sendFrom(length - offset);
}

// Checks every file before the voices are cleared and logs each problem, so one bad file stops the
// run without erasing the terminal's voices.
bool DownloadFlow::CheckVoiceFiles(std::span<const std::string> paths,
                                   std::span<const FilePart> parts) {
    bool ready = true;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string name = FileBaseName(paths[i]);
        std::string line = NameText(name, ToGbk(name), kVoiceNameBytes, "更新失败");
        if (line.empty())
            line = FaultText(parts[i].fault, name, "更新失败");
        if (!line.empty()) {
            ops_.AppendLog(line);
            ready = false;
        }
    }
    return ready;
}

bool DownloadFlow::UpdateVoiceFile(const std::string& path, const FilePart& part) {
    const std::string name = FileBaseName(path);
    ops_.AppendLog(Format("%s 正在更新...", name.c_str()));
    const auto gbk = ToGbk(name);
    // The header below is dereferenced only after the name has passed these checks, and
    // VoiceHeader always yields one for such a name.
    const std::string nameFault = NameText(name, gbk, kVoiceNameBytes, "更新失败");
    if (!nameFault.empty()) {
        ops_.AppendLog(nameFault);
        return false;
    }
    const auto header = VoiceHeader(*gbk);
    if (part.fault != FilePart::Fault::None) {
        ops_.AppendLog(FaultText(part.fault, name, "更新失败"));
        return false;
    }
    if (!ops_.Protocol().StartVoiceFile(*header) ||
        !SendBlocks(part.Data(), &CTerminalProtocol::SendVoiceBlock, nullptr)) {
        ops_.AppendLog(Format("%s 更新失败", name.c_str()));
        return false;
    }
    ops_.AppendLog(Format("%s 更新完成", name.c_str()));
    return true;
}

// Voices are cleared only after every file has passed its checks; a file that fails after the
// clear ends the run with 0.
int DownloadFlow::UpdateVoiceFiles(std::span<const std::string> paths) {
    return RunDownload([&] {
        const std::vector<FilePart> parts = ReadParts(paths, VoicePart);
        if (!CheckVoiceFiles(paths, parts))
            return 0;
        if (!ops_.Protocol().ClearVoices()) {
            ops_.AppendLog("语音清除失败！");
            return 0;
        }
        ops_.AppendLog("原语音已清除！");
        // A cancel that came during the clear stops the run before its progress starts.
        StopIfCancelled();
        StartProgress(BlockCount(parts));
        for (size_t i = 0; i < paths.size(); ++i) {
            StopIfCancelled();
            if (!UpdateVoiceFile(paths[i], parts[i]))
                return 0;
        }
        return 1;
    });
}

int DownloadFlow::DownloadUpgrade(const std::string& path) {
    return RunDownload([&] {
        const FilePart part = UpgradePart(path);
        if (part.fault == FilePart::Fault::Unreadable) {
            ops_.AppendLog("升级文件不存在或无法读取！");
            return 0;
        }
        if (part.fault == FilePart::Fault::BadLength) {
            ops_.AppendLog("升级文件长度不对！");
            return 0;
        }
        StartProgress(BlockCount(part));
        // An image shorter than one full block goes as one block and needs no finish.
        int lastShown = 0;
        if (!SendBlocks(part.Data(), &CTerminalProtocol::SendUpgradeBlock, &lastShown))
            return 0;
        ops_.AppendLog("升级文件下载完成！");
        if (part.length < kBlockData)
            return 1;
        // The finish step is retried like a block, after which the terminal is expected to restart
        // on its own.
        if (!Retried([&] { return ops_.Protocol().FinishUpgrade(); }))
            return 0;
        ops_.AppendLog("请等待终端自动重启...");
        return 1;
    });
}

// Runs without the opening cancel check of RunDownload, so a pending cancel does not stop the
// clear.
int DownloadFlow::ClearFontIconLibrary() {
    return RunFlow([&] {
        if (ops_.Protocol().ClearFontIcons()) {
            ops_.AppendLog("字库图标已清除！");
            return 1;
        }
        ops_.AppendLog("字库图标清除失败！");
        return 0;
    });
}

bool DownloadFlow::DownloadFontIconFile(const std::string& path, const FilePart& part,
                                        int& lastShown) {
    const std::string name = FileBaseName(path);
    ops_.AppendLog(Format("%s 正在下载...", name.c_str()));
    const auto gbk = ToGbk(name);
    const std::string nameFault = NameText(name, gbk, kFontIconNameBytes, "下载失败");
    if (!nameFault.empty()) {
        ops_.AppendLog(nameFault);
        return false;
    }
    if (part.fault != FilePart::Fault::None) {
        ops_.AppendLog(FaultText(part.fault, name, "下载失败"));
        return false;
    }
    // The cast keeps every bit, since length is at most kMaxFileBytes.
    const auto header = FontIconHeader(*gbk, static_cast<uint32_t>(part.length));
    if (!ops_.Protocol().StartFontIconFile(*header)) {
        ops_.AppendLog(Format("%s 下载失败：通讯超时/文件不存在或文件长度不对", name.c_str()));
        return false;
    }
    if (!SendBlocks(part.Data(), &CTerminalProtocol::SendFontIconBlock, &lastShown)) {
        ops_.AppendLog(Format("%s 下载失败：通讯超时/传输错误次数过多", name.c_str()));
        return false;
    }
    ops_.AppendLog(Format("%s 下载完成", name.c_str()));
    return true;
}

// Unlike voice files, font and icon files are neither checked up front nor cleared first; each
// file is checked when its turn comes.
int DownloadFlow::DownloadFontIcons(std::span<const std::string> paths) {
    return RunDownload([&] {
        // Each path's base name decides whether its file is sent whole or from its pixel data.
        const std::vector<FilePart> parts = ReadParts(paths, [](const std::string& path) {
            return FontIconPart(path, WholeFontIconFile(FileBaseName(path)));
        });
        StartProgress(BlockCount(parts));
        // Progress is remembered across the files of one run.
        int lastShown = 0;
        for (size_t i = 0; i < paths.size(); ++i) {
            StopIfCancelled();
            // The first file that fails ends the run with 0, and the later files are not sent.
            if (!DownloadFontIconFile(paths[i], parts[i], lastShown))
                return 0;
        }
        return 1;
    });
}
