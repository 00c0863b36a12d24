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

// vktm run as user nobody (whose groups do not include the device's), its stdout collected.
std::string RunAsNobody(const std::vector<std::string>& args, const std::string& device,
                        const std::string& outFile, int* status) {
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
        if (out < 0 || ::dup2(out, 1) < 0 || ::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 ||
            ::setuid(uid) != 0)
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

TEST(PortPermission, NamesTheGroupToJoinAfterTheFailureLine) {
    OpenFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string device = folder.path() + "/ttyDenied";
    { std::ofstream(device) << ""; }
    std::string groupName = "dialout";
    std::string out;
    int status = -1;
    if (::geteuid() == 0) {
        // The device as Debian has it: root's, group dialout, which nobody is not in.
        const group* dialout = ::getgrnam("dialout");
        ASSERT_NE(dialout, nullptr);
        ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
        ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
        out = RunAsNobody({"--port", "1", "version"}, device, folder.path() + "/out.txt", &status);
        ASSERT_TRUE(WIFEXITED(status));
        status = WEXITSTATUS(status);
    } else {
        ASSERT_EQ(::chmod(device.c_str(), 0), 0);
        struct stat st {};
        ASSERT_EQ(::stat(device.c_str(), &st), 0);
        if (const ::group* own = ::getgrgid(st.st_gid); own && st.st_gid != 0)
            groupName = own->gr_name;
        const VktmRun run = RunVktm({"--port", "1", "version"}, {{"VKTM_COM1", device}});
        out = run.out;
        status = run.status;
    }
    EXPECT_EQ(out, "无法打开串口。\n没有打开 " + device + " 的权限：请把用户加入 " + groupName +
                       " 组（sudo usermod -aG " + groupName + " $USER，重新登录后生效）。\n");
    EXPECT_EQ(status, 1);
}

// No permission hint, only which device the number named.
TEST(PortPermission, AMissingDeviceGetsNoHint) {
    const VktmRun run =
        RunVktm({"--port", "1", "version"}, {{"VKTM_COM1", "/nonexistent/ttyUSB0"}});
    EXPECT_EQ(run.out, "无法打开串口。\n串口 1 即 /nonexistent/ttyUSB0\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
