#include "trelkon/port_bindings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "number_lines.h"
#include "small_file.h"

namespace trelkon {
namespace {

constexpr long kFirstPort = 1;
constexpr long kLastPort = 255;

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        return home;
    if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir && *user->pw_dir)
        return user->pw_dir;
    return {};
}

// A binding line: "N=PATH" with N a port number. A by-id name may hold '#', so only a whole
// line starting with '#' is a comment.
NumberLine BindingLine(const std::string& line) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == '#')
        return {};
    NumberLine entry = ParseNumberLine(text);
    entry.valid = entry.valid && entry.number >= kFirstPort && entry.number <= kLastPort;
    return entry;
}

// Creates `folder` and the folders above it, private to the user like ~/.config itself.
bool MakeFolders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

bool Fail(std::string* error, const std::string& what) {
    if (error)
        *error = what + ": " + std::strerror(errno);
    return false;
}

// Writes `text` to a new file beside `file` and renames it over `file`.
bool ReplaceFile(const std::string& file, const std::string& text, std::string* error) {
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return Fail(error, "cannot create " + temporary);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == text.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    int saved = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = saved;
        return Fail(error, "cannot write " + temporary);
    }
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        return Fail(error, "cannot replace " + file);
    }
    return true;
}

}  // namespace

std::string PortBindingFile() {
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return std::string(config) + "/vktm/ports.map";
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config/vktm/ports.map";
}

std::map<long, std::string> ReadPortBindings(std::string* problem) {
    std::map<long, std::string> bindings;
    const std::string file = PortBindingFile();
    if (file.empty())
        return bindings;
    const SmallFile read = ReadSmallFile(file);
    if (!read.problem.empty()) {
        // The file is optional: only one that is there and cannot be read is worth a word.
        if (!read.absent && problem)
            *problem = "the port bindings file " + file + " " + read.problem;
        return bindings;
    }
    for (const std::string& line : SplitLines(read.bytes)) {
        if (const NumberLine entry = BindingLine(line); entry.valid)
            bindings.emplace(entry.number, entry.path);
    }
    return bindings;
}

bool WritePortBinding(long port, const std::string& path, std::string* error) {
    if (port < kFirstPort || port > kLastPort) {
        if (error)
            *error = "the port number must be 1 to 255: " + std::to_string(port);
        return false;
    }
    if (path.find_first_of("\r\n") != std::string::npos || Trim(path) != path) {
        if (error)
            *error = "a device path cannot hold line breaks or end in blanks: " + path;
        return false;
    }
    const std::string file = PortBindingFile();
    if (file.empty()) {
        if (error)
            *error = "no home folder is known for the port bindings";
        return false;
    }
    // Lines that could not be read would be lost by the rewrite.
    const SmallFile read = ReadSmallFile(file);
    if (!read.problem.empty() && !read.absent) {
        if (error)
            *error = "the port bindings file " + file + " " + read.problem;
        return false;
    }
    // The port's first line takes the new binding in its place; its later lines go.
    std::string text;
    bool bound = path.empty();
    for (const std::string& line : SplitLines(read.bytes)) {
        const NumberLine entry = BindingLine(line);
        if (!entry.valid || entry.number != port) {
            text += line + "\n";
        } else if (!bound) {
            text += std::to_string(port) + "=" + path + "\n";
            bound = true;
        }
    }
    if (!bound)
        text += std::to_string(port) + "=" + path + "\n";
    const std::string folder = file.substr(0, file.rfind('/'));
    if (!MakeFolders(folder))
        return Fail(error, "cannot create " + folder);
    return ReplaceFile(file, text, error);
}

}  // namespace trelkon
