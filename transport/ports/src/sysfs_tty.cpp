/*
 * Finds a tty's hardware through plain sysfs files and links, without udev. TtyDeviceFolder
 * resolves the tty's device link. DeviceDriver and UsbDeviceFolder then climb from that folder
 * with Parent, each stopping after kMaxLevels steps. ReadAttribute reads one short attribute file.
 * Every lookup answers with an empty string or false when something is missing, never with an
 * error.
 */
#include "sysfs_tty.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "number_lines.h"

namespace trelkon {
namespace {

// The name a link points at, without its folders ("ftdi_sio" for ../drivers/ftdi_sio).
std::string LinkTargetName(const std::string& link) {
    char target[PATH_MAX];
    // readlink does not end the text with a null byte, so only the n bytes it returns are used. A
    // failed read or an empty target gives an empty name.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return {};
    return BaseName(std::string(target, static_cast<size_t>(n)));
}

// Unix 98 pty slaves: major 136 and the seven after it.
constexpr unsigned kFirstPtyMajor = 136;
constexpr unsigned kPtyMajors = 8;

// A device tree is shallow; the bound keeps a looping tree from stopping the listing.
constexpr int kMaxLevels = 16;

}  // namespace

std::string ReadAttribute(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256];
    // A single read of at most 256 bytes is taken. A longer attribute is cut there, and only the
    // text before the first newline is kept.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0)
        return {};
    std::string text(buffer, static_cast<size_t>(n));
    return Trim(text.substr(0, text.find('\n')));
}

std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::string BaseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // Parent("/a/b") is "/a", while both Parent("/a") and a name without a slash give "/". This
    // lets the upward walks end at the root.
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string TtyDeviceFolder(const SystemRoots& roots, const std::string& name) {
    return RealPath(roots.sys + "/class/tty/" + name + "/device");
}

bool HasUart(const SystemRoots& roots, const std::string& name) {
    // A missing or unreadable attribute reads as "", which is not "0", so such a tty counts as
    // having a UART.
    return ReadAttribute(roots.sys + "/class/tty/" + name + "/type") != "0";
}

std::string DeviceDriver(const std::string& deviceFolder) {
    std::string folder = deviceFolder;
    // Each step is a folder whose subsystem links to serial-base. The walk climbs past it, and the
    // first folder on another bus gives the driver name. The size check stops the walk at "/".
    for (int level = 0; level < kMaxLevels && folder.size() > 1; ++level) {
        if (LinkTargetName(folder + "/subsystem") != "serial-base")
            return LinkTargetName(folder + "/driver");
        folder = Parent(folder);
    }
    return {};
}

std::string UsbDeviceFolder(const std::string& deviceFolder, const SystemRoots& roots) {
    const std::string top = RealPath(roots.sys + "/devices");
    if (top.empty())
        return {};
    std::string folder = deviceFolder;
    for (int level = 0; level < kMaxLevels; ++level) {
        // The walk gives up once the folder no longer starts with the resolved devices root, or
        // has climbed to that root itself.
        if (folder.size() <= top.size() || folder.compare(0, top.size(), top) != 0)
            return {};
        if (::access((folder + "/idVendor").c_str(), F_OK) == 0)
            return folder;
        folder = Parent(folder);
    }
    return {};
}

bool IsPseudoTerminal(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    const unsigned major = ::major(st.st_rdev);
    // The accepted majors are 136 through 143, eight values in all.
    return major >= kFirstPtyMajor && major < kFirstPtyMajor + kPtyMajors;
}

}  // namespace trelkon
