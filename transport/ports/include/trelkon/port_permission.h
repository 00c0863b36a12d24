// The hint for a serial device the user may not open: whose it is and with which mode, and
// what would let this user open it. Joining the device's group is advised only where it helps.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace trelkon {

struct GroupEntry {
    gid_t gid = 0;
    std::string name;
    std::vector<std::string> members;  // the users the group database lists in it
};

// What the advice weighs, as values: the node, who asks, the group database.
struct PermissionFacts {
    std::string path;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::string ownerName;             // empty when the user database does not know the owner
    uid_t uid = 0;                     // the effective user that opens
    std::string userName;              // empty when unknown
    gid_t userGroup = 0;               // the user's own group in the user database
    std::vector<gid_t> processGroups;  // the effective group and the supplementary ones
    std::vector<GroupEntry> groups;    // the group database (the device's group is enough)
};

enum class PermissionRemedy {
    Join,           // the device's group may open it and the user is not in it
    LogInAgain,     // the user is listed in that group, this process started before that
    Administrator,  // no group the user could join helps: its permissions must change
    Chmod,          // the user owns the node and may change its mode
    Elsewhere,      // its mode lets this user in: a folder, an ACL or a security module refuses
};

struct PermissionAdvice {
    PermissionRemedy remedy = PermissionRemedy::Administrator;
    std::string group;  // the group to join or to log in again for; else empty
    // "没有打开 PATH 的权限：设备属于 OWNER:GROUP，权限 0600，..." in one line.
    std::string hint;
    // In short for a listing: "join group dialout", "root:root 0600, ask an administrator".
    std::string note;
};

PermissionAdvice AdvisePermission(const PermissionFacts& facts);
// This process and the node at `path` (followed when a link); false when it cannot be looked at.
bool GatherPermissionFacts(const std::string& path, PermissionFacts* facts);
// The advice for `path` as this process stands; a general line when the node cannot be looked at.
PermissionAdvice AdvisePortPermission(const std::string& path);
// AdvisePortPermission(path).hint
std::string PortPermissionHint(const std::string& path);

}  // namespace trelkon
