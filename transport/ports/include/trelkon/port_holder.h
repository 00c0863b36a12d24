// Who holds a serial device that another link has open, for the in-use message.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace trelkon {

struct PortHolder {
    pid_t pid = 0;
    std::string name;  // /proc/PID/comm
};

// The process that holds `path`'s lock, else the first found with it open, among those whose
// descriptors this user may read (/proc/PID/fd); none when there is none such. A process that
// has the master of a pseudo-terminal is its far end and holds the slave only by its lock.
std::optional<PortHolder> FindPortHolder(const std::string& path);
// The same for each of `paths`, in one pass over /proc (a listing of every port).
std::vector<std::optional<PortHolder>> FindPortHolders(const std::vector<std::string>& paths);
// "串口 PATH 正被另一个程序使用（进程 PID NAME）。", without the parenthesis when nobody is
// found.
std::string PortInUseText(const std::string& path);

}  // namespace trelkon
