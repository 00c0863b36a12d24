/*
 * Finds the state folder from XDG_STATE_HOME or HOME, names the outbox and refused files in it,
 * and makes the folder path one component at a time.
 */
#include "state_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "printf_text.h"

std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored in favour of HOME.
    if (state && state[0] == '/')
        return std::string(state) + "/vktm";
    const char* home = std::getenv("HOME");
    // With HOME unset the path becomes /.local/state/vktm.
    return std::string(home ? home : "") + "/.local/state/vktm";
}

std::string DefaultOutboxPath() {
    return StateFolder() + "/outbox.txt";
}

std::string DefaultRefusedPath() {
    return StateFolder() + "/refused.txt";
}

std::optional<std::string> MakeStateFolder() {
    const std::string folder = StateFolder();
    // Each missing folder on the way is made 0700, as the state folder's parents should be.
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/')
            continue;
        const std::string part = folder.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return Format("无法建立文件夹 %s：%s", part.c_str(), std::strerror(errno));
    }
    struct stat st {};
    // A path that exists but is not a folder is reported as ENOTDIR.
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Format("无法建立文件夹 %s：%s", folder.c_str(), std::strerror(ENOTDIR));
    return std::nullopt;
}
