#include "trelkon/port_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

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

// The multiplexer every pseudo-terminal's master is opened through, and the majors of the
// slaves (the kernel's TTYAUX_MAJOR 5:2 and UNIX98_PTY_SLAVE_MAJOR, 8 of them).
constexpr unsigned kPtmxMajor = 5, kPtmxMinor = 2;
constexpr unsigned kPtySlaveMajor = 136, kPtySlaveMajors = 8;

// The index of a pseudo-terminal slave (N of /dev/pts/N), -1 for any other file.
long PtyIndex(const struct stat& s) {
    if (!S_ISCHR(s.st_mode) || major(s.st_rdev) < kPtySlaveMajor ||
        major(s.st_rdev) >= kPtySlaveMajor + kPtySlaveMajors) {
        return -1;
    }
    return static_cast<long>((major(s.st_rdev) - kPtySlaveMajor) * 256 + minor(s.st_rdev));
}

// What the kernel says of one descriptor in its fdinfo: whether it holds a lock, and for a
// pseudo-terminal's master the index of its slave.
struct FdInfo {
    bool locked = false;
    long ptyIndex = -1;
};

FdInfo ReadFdInfo(const std::string& fdinfo) {
    FdInfo info;
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("lock:", 0) == 0 && line.find("FLOCK") != std::string::npos)
            info.locked = true;
        else if (line.rfind("tty-index:", 0) == 0)
            info.ptyIndex = std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return info;
}

// How the process in `proc_dir` holds each of `devices` (none for a device it does not hold).
// A pseudo-terminal's master is the far end of the line, not the device: a process that has
// it (a simulator) keeps the slave open as well so that it never hangs up, and that is no
// competitor for the slave unless it takes the lock.
std::vector<Hold> HoldsOf(const std::string& proc_dir, const std::vector<struct stat>& devices) {
    std::vector<Hold> holds(devices.size(), Hold::None);
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir((proc_dir + "/fd").c_str()),
                                                  ::closedir);
    if (!dir)
        return holds;  // gone, or another user's
    std::vector<bool> farEnd(devices.size(), false);
    while (const dirent* entry = ::readdir(dir.get())) {
        struct stat target {};
        if (entry->d_name[0] == '.' ||
            ::stat((proc_dir + "/fd/" + entry->d_name).c_str(), &target) != 0) {
            continue;
        }
        const std::string fdinfo = proc_dir + "/fdinfo/" + entry->d_name;
        if (S_ISCHR(target.st_mode) && major(target.st_rdev) == kPtmxMajor &&
            minor(target.st_rdev) == kPtmxMinor) {
            const long index = ReadFdInfo(fdinfo).ptyIndex;
            for (size_t i = 0; i < devices.size(); ++i) {
                if (index >= 0 && devices[i].st_mode != 0 && PtyIndex(devices[i]) == index)
                    farEnd[i] = true;
            }
            continue;
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            if (devices[i].st_mode == 0 || holds[i] == Hold::Locked ||
                !SameFile(devices[i], target)) {
                continue;
            }
            holds[i] = ReadFdInfo(fdinfo).locked ? Hold::Locked : Hold::Open;
        }
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        if (farEnd[i] && holds[i] == Hold::Open)
            holds[i] = Hold::None;
    }
    return holds;
}

std::string ProcessName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace

std::optional<PortHolder> FindPortHolder(const std::string& path) {
    return FindPortHolders({path}).front();
}

std::vector<std::optional<PortHolder>> FindPortHolders(const std::vector<std::string>& paths) {
    std::vector<std::optional<PortHolder>> holders(paths.size());
    // Devices that cannot be seen are matched by nothing: their mode stays 0.
    std::vector<struct stat> devices(paths.size());
    bool any = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (::stat(paths[i].c_str(), &devices[i]) == 0)
            any = true;
        else
            devices[i] = {};
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> proc(any ? ::opendir("/proc") : nullptr, ::closedir);
    if (!proc)
        return holders;
    // Others may have the device open too: the process with the lock comes first.
    std::vector<bool> locked(paths.size(), false);
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (number <= 0 || *end != '\0')
            continue;
        const auto pid = static_cast<pid_t>(number);
        const std::vector<Hold> holds = HoldsOf("/proc/" + std::string(entry->d_name), devices);
        for (size_t i = 0; i < paths.size(); ++i) {
            if (locked[i] || holds[i] == Hold::None || (holds[i] == Hold::Open && holders[i]))
                continue;
            holders[i] = PortHolder{pid, ProcessName(pid)};
            locked[i] = holds[i] == Hold::Locked;
        }
    }
    return holders;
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
