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

// How a process has the device open: not at all, through a descriptor, or through the one
// that holds the lock (the kernel lists it in the descriptor's fdinfo).
enum class Hold { None, Open, Locked };

bool HoldsLock(const std::string& fdinfo) {
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("lock:", 0) == 0 && line.find("FLOCK") != std::string::npos)
            return true;
    }
    return false;
}

Hold HoldOf(const std::string& proc_dir, const struct stat& device) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((proc_dir + "/fd").c_str()),
                                                  ::closedir);
    if (!dir)
        return Hold::None;  // gone, or another user's
    Hold hold = Hold::None;
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat target {};
        if (entry->d_name[0] == '.' ||
            ::stat((proc_dir + "/fd/" + entry->d_name).c_str(), &target) != 0 ||
            !SameFile(device, target)) {
            continue;
        }
        if (HoldsLock(proc_dir + "/fdinfo/" + entry->d_name))
            return Hold::Locked;
        hold = Hold::Open;
    }
    return hold;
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
    // A simulator keeps its pseudo-terminal open too: the process with the lock comes first.
    std::optional<PortHolder> first;
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (number <= 0 || *end != '\0')
            continue;
        const auto pid = static_cast<pid_t>(number);
        const Hold hold = HoldOf("/proc/" + std::string(entry->d_name), device);
        if (hold == Hold::Locked)
            return PortHolder{pid, ProcessName(pid)};
        if (hold == Hold::Open && !first)
            first = PortHolder{pid, ProcessName(pid)};
    }
    return first;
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
