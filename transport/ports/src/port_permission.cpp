/*
 * Explains why a device node could not be opened and what would let this user open it.
 * GatherPermissionFacts stats the node and collects its owner, group and mode, the process's
 * effective user and groups, and the /etc/group entry of the node's group. AdvisePermission turns
 * those facts into one remedy, a Chinese hint for the user and a short English note.
 * AdvisePortPermission chains the two and gives its own advice when the node cannot be stat'ed at
 * all.
 */
#include "trelkon/port_permission.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace trelkon {
namespace {

constexpr mode_t kOwnerRw = S_IRUSR | S_IWUSR;
constexpr mode_t kGroupRw = S_IRGRP | S_IWGRP;
constexpr mode_t kOtherRw = S_IROTH | S_IWOTH;

// A uid or gid without a name is shown as its number.
std::string NameOr(const std::string& name, unsigned long id) {
    return name.empty() ? std::to_string(id) : name;
}

const GroupEntry* FindGroup(const PermissionFacts& f, gid_t gid) {
    const auto it = std::find_if(f.groups.begin(), f.groups.end(),
                                 [gid](const GroupEntry& g) { return g.gid == gid; });
    return it == f.groups.end() ? nullptr : &*it;
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Masking with 07777 drops the file-type bits, so a character device with st_mode 020660
    // prints as "0660".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

PermissionAdvice AdvisePermission(const PermissionFacts& f) {
    const GroupEntry* entry = FindGroup(f, f.group);
    const std::string group = NameOr(entry ? entry->name : std::string(), f.group);
    const std::string owner = NameOr(f.ownerName, f.owner);
    const std::string mode = ModeText(f.mode);
    const std::string head =
        "没有打开 " + f.path + " 的权限：设备属于 " + owner + ":" + group + "，权限 " + mode;
    const bool inGroup =
        std::find(f.processGroups.begin(), f.processGroups.end(), f.group) != f.processGroups.end();
    // The kernel weighs one class only: the owner's bits, else the group's, else the others'.
    const mode_t bits = f.uid == f.owner ? kOwnerRw : inGroup ? kGroupRw : kOtherRw;
    PermissionAdvice advice;
    // Both read and write bits set in the one class that counts means the mode allows the open, so
    // the refusal comes from something the mode does not show.
    if ((f.mode & bits) == bits) {
        advice.remedy = PermissionRemedy::Elsewhere;
        advice.hint = head + "，按权限本用户可以打开；拒绝来自别处（上级文件夹、ACL 或安全模块）。";
        advice.note = "refused despite mode " + mode;
    } else if (f.uid == f.owner) {
        advice.remedy = PermissionRemedy::Chmod;
        advice.hint = head + "；设备属于本用户，可用 chmod u+rw " + f.path + " 改它的权限。";
        advice.note = "mode " + mode + ", chmod u+rw";
    } else if (!inGroup && f.group != 0 && entry && (f.mode & kGroupRw) == kGroupRw) {
        // A group that opens it and that the user is not in: root's own group is never one
        // to join for a device.
        advice.group = group;
        // The user counts as listed when their primary group in passwd is the device's group or
        // /etc/group names them as a member; the group then exists for them, but this process
        // started without it.
        const bool listed = f.userGroup == f.group ||
                            std::find(entry->members.begin(), entry->members.end(), f.userName) !=
                                entry->members.end();
        if (listed && !f.userName.empty()) {
            advice.remedy = PermissionRemedy::LogInAgain;
            advice.hint = head + "；用户已列在 /etc/group 的 " + group +
                          " 组中，但本进程还没有这个组：重新登录后组才生效（或先运行 newgrp " +
                          group + "）。";
            advice.note = "log in again for group " + group;
        } else {
            advice.remedy = PermissionRemedy::Join;
            advice.hint = head + "；请把用户加入 " + group + " 组（sudo usermod -aG " + group +
                          " $USER，重新登录后生效）。";
            advice.note = "join group " + group;
        }
    } else {
        // Reached by a user who does not own the node when their own class lacks read and write,
        // and no group they could join both has those bits and is not root's.
        advice.remedy = PermissionRemedy::Administrator;
        advice.hint = head +
                      "，加入哪个组都不能打开；请管理员修改它的权限（例如用 udev 规则），"
                      "或以有权限的用户运行。";
        advice.note = owner + ":" + group + " " + mode + ", ask an administrator";
    }
    return advice;
}

bool GatherPermissionFacts(const std::string& path, PermissionFacts* facts) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    PermissionFacts f;
    f.path = path;
    f.owner = st.st_uid;
    f.group = st.st_gid;
    f.mode = st.st_mode;
    if (const passwd* owner = ::getpwuid(st.st_uid); owner && owner->pw_name)
        f.ownerName = owner->pw_name;
    // Effective ids are the ones the kernel checks on open; when passwd knows the user, userGroup
    // becomes their primary group for the listed test.
    f.uid = ::geteuid();
    f.userGroup = ::getegid();
    if (const passwd* user = ::getpwuid(f.uid); user && user->pw_name) {
        f.userName = user->pw_name;
        f.userGroup = user->pw_gid;
    }
    // The effective gid is added first whether or not getgroups reports it; a duplicate costs only
    // a second match.
    f.processGroups.push_back(::getegid());
    // The call with size 0 asks for the count and the second fills the vector; a failed second
    // call leaves no extra groups.
    if (const int n = ::getgroups(0, nullptr); n > 0) {
        std::vector<gid_t> more(static_cast<size_t>(n));
        const int got = ::getgroups(n, more.data());
        more.resize(got > 0 ? static_cast<size_t>(got) : 0);
        f.processGroups.insert(f.processGroups.end(), more.begin(), more.end());
    }
    // Only the node's own group is looked up; without a named entry for it, the Join and
    // LogInAgain branches cannot be reached.
    if (const group* g = ::getgrgid(st.st_gid); g && g->gr_name) {
        GroupEntry entry{st.st_gid, g->gr_name, {}};
        for (char** member = g->gr_mem; member && *member; ++member)
            entry.members.emplace_back(*member);
        f.groups.push_back(std::move(entry));
    }
    *facts = std::move(f);
    return true;
}

PermissionAdvice AdvisePortPermission(const std::string& path) {
    PermissionFacts facts;
    if (GatherPermissionFacts(path, &facts))
        return AdvisePermission(facts);
    // A folder on the way refuses even a look at the node.
    PermissionAdvice advice;
    // Any stat failure ends here, and its hint blames a parent folder.
    advice.hint = "没有打开 " + path + " 的权限：连设备本身都看不到（上级文件夹不让本用户进入）。";
    advice.note = "cannot look at the node";
    return advice;
}

std::string PortPermissionHint(const std::string& path) {
    return AdvisePortPermission(path).hint;
}

}  // namespace trelkon
