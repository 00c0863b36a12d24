// ErrorLog.txt: an append-only record of database failures for later analysis. Several
// writers (threads or processes) never interleave an entry.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "message_sink.h"

namespace ErrorLog {

// Appends one entry and sets LastError to the description. Writes the header when it creates
// the file. False (after telling the alert sink) when the file cannot be opened or written.
bool WriteEntry(const std::string& function, const std::string& description,
                const std::optional<std::string>& rawData, int level);

// $VKTM_ERROR_LOG; else ErrorLog.txt beside the program when that folder is writable and not
// under /usr (an installed program); else
// $XDG_STATE_HOME/vktm/ErrorLog.txt (default ~/.local/state/vktm/).
std::filesystem::path FilePath();

// Where "创建或打开日志文件失败！" goes; none: standard error.
void SetAlertSink(MessageSink* sink);

}  // namespace ErrorLog
