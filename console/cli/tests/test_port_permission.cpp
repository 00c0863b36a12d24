// A serial device the user may not open: the failure line, then which group to join. Root
// opens anything, so as root vktm runs as nobody (a child that drops its privileges).
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vktm_process.h"

namespace {

namespace fs = std::filesystem;

// A folder everybody may enter, removed at the end.
class OpenFolder {
  public:
    OpenFolder() {
        std::string pattern = (fs::temp_directory_path() / "vktm-perm-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) ? pattern : "";
        if (!path_.empty())
            ::chmod(path_.c_str(), 0755);
    }
    ~OpenFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// vktm run as user nobody with `groups` as its only supplementary groups, its stdout collected.
std::string RunAsNobody(const std::vector<std::string>& args, const std::string& device,
                        const std::string& outFile, const std::vector<gid_t>& groups, int* status) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) {
        ADD_FAILURE() << "no user nobody";
        return {};
    }
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // This process's environment (the sanitizers' settings among it) as RunVktm passes it.
    std::vector<std::string> envTexts = VktmEnvironment({{"VKTM_COM1", device}});
    std::vector<std::string> argv{VKTM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::setgroups(groups.size(), groups.data()) != 0 ||
            ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
        std::vector<char*> av;
        for (auto& a : argv)
            av.push_back(a.data());
        av.push_back(nullptr);
        std::vector<char*> env;
        for (auto& e : envTexts)
            env.push_back(e.data());
        env.push_back(nullptr);
        ::execve(VKTM_PATH, av.data(), env.data());
        ::_exit(127);
    }
    ::waitpid(pid, status, 0);
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct DeniedCase {
    const char* name;
    const char* group;  // the device's group
    mode_t mode;
    bool member;        // nobody runs with the device's group
    std::string after;  // the hint after "没有打开 DEVICE 的权限："
};

void PrintTo(const DeniedCase& c, std::ostream* os) {
    *os << c.name;
}

class DeniedDevice : public ::testing::TestWithParam<DeniedCase> {};

// The failure line, then what would help: joining the device's group only where that opens it.
TEST_P(DeniedDevice, TheHintFollowsTheFailureLine) {
    const DeniedCase& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the device away and run as nobody";
    OpenFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string device = folder.path() + "/ttyDenied";
    { std::ofstream(device) << ""; }
    const group* owner = ::getgrnam(c.group);
    ASSERT_NE(owner, nullptr);
    ASSERT_EQ(::chown(device.c_str(), 0, owner->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    std::vector<gid_t> groups;
    if (c.member)
        groups.push_back(owner->gr_gid);
    int status = -1;
    const std::string out = RunAsNobody({"--port", "1", "version"}, device,
                                        folder.path() + "/out.txt", groups, &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(out, "无法打开串口。\n没有打开 " + device + " 的权限：" + c.after + "\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

INSTANTIATE_TEST_SUITE_P(
    PortPermission, DeniedDevice,
    ::testing::Values(
        // The device as Debian has it: root's, group dialout, which nobody is not in.
        DeniedCase{"dialout_not_joined", "dialout", 0660, false,
                   "设备属于 root:dialout，权限 0660；请把用户加入 dialout 组（sudo usermod -aG "
                   "dialout $USER，重新登录后生效）。"},
        DeniedCase{"root_only", "root", 0600, false,
                   "设备属于 root:root，权限 0600，加入哪个组都不能打开；请管理员修改它的权限"
                   "（例如用 udev 规则），或以有权限的用户运行。"},
        DeniedCase{"dialout_reads_only_and_joined", "dialout", 0640, true,
                   "设备属于 root:dialout，权限 0640，加入哪个组都不能打开；请管理员修改它的权限"
                   "（例如用 udev 规则），或以有权限的用户运行。"}),
    [](const auto& info) { return std::string(info.param.name); });

// No permission hint, only which device the number named.
TEST(PortPermission, AMissingDeviceGetsNoHint) {
    const VktmRun run =
        RunVktm({"--port", "1", "version"}, {{"VKTM_COM1", "/nonexistent/ttyUSB0"}});
    EXPECT_EQ(run.out, "无法打开串口。\n串口 1 即 /nonexistent/ttyUSB0\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
