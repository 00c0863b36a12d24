#include "trelkon/port_permission.h"

#include <grp.h>
#include <sys/stat.h>

namespace trelkon {

std::string PortGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0) {
        if (const group* g = ::getgrgid(st.st_gid); g && g->gr_name && *g->gr_name)
            return g->gr_name;
    }
    // Debian's serial devices belong to dialout.
    return "dialout";
}

std::string PortPermissionHint(const std::string& path) {
    const std::string group = PortGroup(path);
    return "没有打开 " + path + " 的权限：请把用户加入 " + group + " 组（sudo usermod -aG " +
           group + " $USER，重新登录后生效）。";
}

}  // namespace trelkon
