// What a refused device's hint advises, from the node's owner, group and mode, the groups of
// the process and the group database, as values: the tests run as root, who opens anything.
#include <gtest/gtest.h>

#include "trelkon/port_permission.h"

namespace trelkon {
namespace {

// Alice's own group is 1000. The test body always adds it to the process groups and to the group
// database, so cases list only the extra groups.
constexpr uid_t kAlice = 1000;
constexpr gid_t kDialout = 20;
const GroupEntry kRootGroup{0, "root", {}};
const GroupEntry kDialoutGroup{kDialout, "dialout", {}};
// In the group database, dialout names alice as a member while the process lacks the group. The
// expected advice in that case is to log in again.
const GroupEntry kDialoutListingAlice{kDialout, "dialout", {"bob", "alice"}};

// Each row gives the node's owner, group and permission bits, the process's extra groups, the
// group database and the user's primary group. It also gives the remedy, hint tail and note that
// AdvisePermission should produce.
struct PermissionCase {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::vector<gid_t> processGroups;  // besides alice's own
    std::vector<GroupEntry> groups;
    // This is the user's primary group. Setting it to dialout while the process lacks dialout
    // expects LogInAgain even with no member list.
    gid_t userGroup;
    PermissionRemedy remedy;
    std::string after;  // the hint after "没有打开 /dev/ttyS3 的权限：设备属于 "
    std::string note;
};

void PrintTo(const PermissionCase& c, std::ostream* os) {
    *os << c.name;
}

// These are the fixed endings of the hint per remedy, appended after "owner:group，权限 MODE" in the
// expected text.
const std::string kAdministrator =
    "，加入哪个组都不能打开；请管理员修改它的权限（例如用 udev 规则），或以有权限的用户运行。";
const std::string kJoin =
    "；请把用户加入 dialout 组（sudo usermod -aG dialout $USER，重新登录后生效）。";
const std::string kLogInAgain =
    "；用户已列在 /etc/group 的 dialout 组中，但本进程还没有这个组："
    "重新登录后组才生效（或先运行 newgrp dialout）。";
const std::string kElsewhere =
    "，按权限本用户可以打开；拒绝来自别处（上级文件夹、ACL 或安全模块）。";

class Permission : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permission, AdvisesWhatWouldLetTheUserIn) {
    const PermissionCase& c = GetParam();
    PermissionFacts facts;
    facts.path = "/dev/ttyS3";
    facts.owner = c.owner;
    facts.group = c.group;
    // Cases give only permission bits. S_IFCHR marks the node as a character device, as stat
    // reports for a tty.
    facts.mode = S_IFCHR | c.mode;
    // Uid 0 is named root and kAlice is named alice. Any other owner has no name, so the hint for
    // 4321 shows the numbers "4321:1234".
    facts.ownerName = c.owner == 0 ? "root" : c.owner == kAlice ? "alice" : "";
    facts.uid = kAlice;
    facts.userName = "alice";
    facts.userGroup = c.userGroup;
    // Process groups always start with 1000, then the case's extras. For example, adding kDialout
    // gives {1000, 20}.
    facts.processGroups = {1000};
    facts.processGroups.insert(facts.processGroups.end(), c.processGroups.begin(),
                               c.processGroups.end());
    facts.groups = c.groups;
    // The user's own group entry is appended after the case's entries. It does not change
    // groups[0] for rows that list one.
    facts.groups.push_back({1000, "alice", {}});
    const PermissionAdvice advice = AdvisePermission(facts);
    EXPECT_EQ(advice.remedy, c.remedy);
    EXPECT_EQ(advice.hint, "没有打开 /dev/ttyS3 的权限：设备属于 " + c.after);
    EXPECT_EQ(advice.note, c.note);
    // The group field names a group only for Join and LogInAgain, and dialout is the only group
    // those rows can point to.
    const bool joins =
        c.remedy == PermissionRemedy::Join || c.remedy == PermissionRemedy::LogInAgain;
    EXPECT_EQ(advice.group, joins ? "dialout" : "");
}

// Three rows share root:dialout 0660 and differ only by membership. Without dialout the remedy is
// Join. With dialout listing alice it is LogInAgain. With dialout already in the process it is
// Elsewhere, since the mode would admit her.
INSTANTIATE_TEST_SUITE_P(
    PortPermission, Permission,
    ::testing::Values(
        PermissionCase{"root_only",
                       0,
                       0,
                       0600,
                       {},
                       {kRootGroup},
                       1000,
                       PermissionRemedy::Administrator,
                       "root:root，权限 0600" + kAdministrator,
                       "root:root 0600, ask an administrator"},
        // Already in the group, which may only read: no group helps.
        PermissionCase{"group_reads_only_and_user_is_in_it",
                       0,
                       kDialout,
                       0640,
                       {kDialout},
                       {kDialoutGroup},
                       1000,
                       PermissionRemedy::Administrator,
                       "root:dialout，权限 0640" + kAdministrator,
                       "root:dialout 0640, ask an administrator"},
        // The kernel weighs the group's bits for a member, however open the others' are.
        PermissionCase{"others_may_but_the_group_may_not",
                       0,
                       kDialout,
                       0606,
                       {kDialout},
                       {kDialoutGroup},
                       1000,
                       PermissionRemedy::Administrator,
                       "root:dialout，权限 0606" + kAdministrator,
                       "root:dialout 0606, ask an administrator"},
        PermissionCase{"group_opens_it_user_not_in_it",
                       0,
                       kDialout,
                       0660,
                       {},
                       {kDialoutGroup},
                       1000,
                       PermissionRemedy::Join,
                       "root:dialout，权限 0660" + kJoin,
                       "join group dialout"},
        PermissionCase{"group_reads_only_user_not_in_it",
                       0,
                       kDialout,
                       0640,
                       {},
                       {kDialoutGroup},
                       1000,
                       PermissionRemedy::Administrator,
                       "root:dialout，权限 0640" + kAdministrator,
                       "root:dialout 0640, ask an administrator"},
        PermissionCase{"listed_in_the_group_database_not_in_the_process",
                       0,
                       kDialout,
                       0660,
                       {},
                       {kDialoutListingAlice},
                       1000,
                       PermissionRemedy::LogInAgain,
                       "root:dialout，权限 0660" + kLogInAgain,
                       "log in again for group dialout"},
        PermissionCase{"the_users_own_group_not_in_the_process",
                       0,
                       kDialout,
                       0660,
                       {},
                       {kDialoutGroup},
                       kDialout,
                       PermissionRemedy::LogInAgain,
                       "root:dialout，权限 0660" + kLogInAgain,
                       "log in again for group dialout"},
        // Root's group is no group to join for a device.
        PermissionCase{"root_group_opens_it",
                       0,
                       0,
                       0660,
                       {},
                       {kRootGroup},
                       1000,
                       PermissionRemedy::Administrator,
                       "root:root，权限 0660" + kAdministrator,
                       "root:root 0660, ask an administrator"},
        PermissionCase{"unnamed_owner_and_group",
                       4321,
                       1234,
                       0660,
                       {},
                       {},
                       1000,
                       PermissionRemedy::Administrator,
                       "4321:1234，权限 0660" + kAdministrator,
                       "4321:1234 0660, ask an administrator"},
        PermissionCase{"the_users_own_node",
                       kAlice,
                       1000,
                       0200,
                       {},
                       {},
                       1000,
                       PermissionRemedy::Chmod,
                       "alice:alice，权限 0200；设备属于本用户，可用 chmod u+rw /dev/ttyS3 "
                       "改它的权限。",
                       "mode 0200, chmod u+rw"},
        PermissionCase{"the_mode_lets_the_user_in",
                       0,
                       kDialout,
                       0660,
                       {kDialout},
                       {kDialoutGroup},
                       1000,
                       PermissionRemedy::Elsewhere,
                       "root:dialout，权限 0660" + kElsewhere,
                       "refused despite mode 0660"},
        PermissionCase{"open_to_all",
                       0,
                       kDialout,
                       0666,
                       {},
                       {kDialoutGroup},
                       1000,
                       PermissionRemedy::Elsewhere,
                       "root:dialout，权限 0666" + kElsewhere,
                       "refused despite mode 0666"}),
    [](const auto& info) { return std::string(info.param.name); });

// This process's own facts: the node as stat gives it, and the process's groups.
TEST(PortPermission, GathersTheNodeAndTheProcess) {
    PermissionFacts facts;
    // The test relies on /dev/null existing as a character device owned by root.
    ASSERT_TRUE(GatherPermissionFacts("/dev/null", &facts));
    EXPECT_EQ(facts.path, "/dev/null");
    EXPECT_TRUE(S_ISCHR(facts.mode));
    EXPECT_EQ(facts.ownerName, "root");
    EXPECT_EQ(facts.uid, ::geteuid());
    // The effective group must appear among the gathered process groups.
    EXPECT_NE(std::find(facts.processGroups.begin(), facts.processGroups.end(), ::getegid()),
              facts.processGroups.end());
    ASSERT_FALSE(facts.groups.empty());
    // The first entry gathered from the group database is expected to be the node's own group.
    EXPECT_EQ(facts.groups[0].gid, facts.group);
    // A path that does not exist makes gathering fail.
    EXPECT_FALSE(GatherPermissionFacts("/nonexistent/ttyUSB0", &facts));
}

}  // namespace
}  // namespace trelkon
