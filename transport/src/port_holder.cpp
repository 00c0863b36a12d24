#include "port_holder.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

namespace trelkon {
namespace {

// A device node is the same device under any name (a by-id link, a second node); other
// files are the same when their inode is.
bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) || S_ISBLK(a.st_mode))
        return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool HasOpen(const std::string& fd_dir, const struct stat& device) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(fd_dir.c_str()), ::closedir);
    if (!dir)
        return false;  // gone, or another user's
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat target {};
        if (entry->d_name[0] != '.' &&
            ::stat((fd_dir + "/" + entry->d_name).c_str(), &target) == 0 &&
            SameFile(device, target)) {
            return true;
        }
    }
    return false;
}

std::string ProcessName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::optional<PortHolder> FindPortHolder(const std::string& path) {
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0)
        return std::nullopt;
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return std::nullopt;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        if (HasOpen("/proc/" + std::string(entry->d_name) + "/fd", device))
            return PortHolder{static_cast<pid_t>(pid), ProcessName(static_cast<pid_t>(pid))};
    }
    return std::nullopt;
}

std::string PortInUseText(const std::string& path) {
    std::string text = "串口 " + path + " 正被另一个程序使用";
    if (const auto holder = FindPortHolder(path)) {
        text += "（进程 " + std::to_string(holder->pid);
        if (!holder->name.empty())
            text += " " + holder->name;
        text += "）";
    }
    return text + "。";
}

}  // namespace trelkon
