// The small text files a user names for the ports (the VKTM_SERIAL_MAP file, the bindings):
// read only when regular and within a bound, so a pipe, a device or a huge file can neither
// stall the program in open() nor fill its memory.
#pragma once

#include <cstddef>
#include <string>

namespace trelkon {

// Far above any map of 255 lines.
constexpr size_t kMaxPortFileBytes = 1u << 20;

struct SmallFile {
    // Nothing by that name that this user can see: none (ENOENT, ENOTDIR), or a folder on
    // the way refuses a look (EACCES), as another user's home does under sudo -u.
    bool absent = false;
    std::string bytes;
    // Why it was not read, to follow the file's name: "is a pipe, not a regular file",
    // "cannot be read: Too many levels of symbolic links"; empty when read.
    std::string problem;
};

SmallFile ReadSmallFile(const std::string& path, size_t limit = kMaxPortFileBytes);

}  // namespace trelkon
