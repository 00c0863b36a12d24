// The hint for a serial device the user may not open: which group to join, and how.
#pragma once

#include <string>

namespace trelkon {

// The group that owns `path` (dialout when it is root's or unknown), for the hint below.
std::string PortGroup(const std::string& path);
// "没有打开 PATH 的权限：请把用户加入 GROUP 组（...）。"
std::string PortPermissionHint(const std::string& path);

}  // namespace trelkon
