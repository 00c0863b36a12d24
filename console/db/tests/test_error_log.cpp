// ErrorLog.txt: the header once, entries appended whole, also with many writers at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "error_log.h"
#include "last_error.h"

namespace {

namespace fs = std::filesystem;

// Entries skips exactly this many bytes before it parses anything, so the text must match the
// written header byte for byte, including its two CRLF pairs.
const std::string kHeader =
    ";此文件为系统自动产生的错误日志，它记录了系统在运行过程中产生的错误，以备分析错误原因。"
    "\r\n\r\n";

// Each test gets its own folder from mkdtemp, and the log path lies in a "sub" folder that does
// not exist yet, so the first entry of a test also has to make that folder.
class ErrorLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vktm-errlog-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ / "sub" / "ErrorLog.txt";
        // VKTM_ERROR_LOG picks the file ErrorLog writes to, as the path test below shows. TearDown
        // unsets it so that later tests see the default lookup.
        setenv("VKTM_ERROR_LOG", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VKTM_ERROR_LOG");
        fs::remove_all(dir_);
    }
    std::string Contents() const {
        // Read in binary mode so that the CRLF pairs reach the checks unchanged.
        std::ifstream in(path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    fs::path path_;
};

// Takes `expected` from the front of `rest`; false when it is not there.
bool Take(std::string_view& rest, std::string_view expected) {
    // substr clamps when rest is shorter than expected, so a short rest makes the comparison fail
    // rather than throw.
    if (rest.substr(0, expected.size()) != expected)
        return false;
    rest.remove_prefix(expected.size());
    return true;
}

// Takes the text up to `end` (which must follow) from the front of `rest`.
bool TakeUntil(std::string_view& rest, std::string_view end, std::string* text = nullptr) {
    // When end is not found, rest is left untouched. On success the end marker is consumed as
    // well, but it is not copied into text.
    const size_t at = rest.find(end);
    if (at == std::string_view::npos)
        return false;
    if (text)
        *text = std::string(rest.substr(0, at));
    rest.remove_prefix(at + end.size());
    return true;
}

bool IsTimestamp(std::string_view t) {
    // Each 'd' takes any one digit and every other character must match as it stands: "2024-01-15
    // 10:20:30" passes, while "2024-1-15 10:20:30" fails on its size.
    static const std::string_view shape = "dddd-dd-dd dd:dd:dd";
    if (t.size() != shape.size())
        return false;
    for (size_t i = 0; i < t.size(); ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i])
            return false;
    }
    return true;
}

// The descriptions of the entries after the header, each entry checked whole.
std::vector<std::string> Entries(const std::string& text) {
    std::vector<std::string> found;
    std::string_view rest(text);
    // Callers assert that the text starts with kHeader before calling this, because remove_prefix
    // past the end of the view is undefined.
    rest.remove_prefix(kHeader.size());
    while (!rest.empty()) {
        std::string description, time;
        // The description is cut at "\r\n原始数据：" and not at the first line break, so a description
        // holding a bare "\n", as F1 does below, stays a single entry.
        if (!Take(rest, ";函数名：") || !TakeUntil(rest, "\r\n") || !Take(rest, "描述：") ||
            !TakeUntil(rest, "\r\n原始数据：", &description) || !TakeUntil(rest, "\r\n") ||
            !Take(rest, "记录时间：") || !TakeUntil(rest, "\r\n\r\n", &time) ||
            !IsTimestamp(time)) {
            // Parsing stops at the first broken entry, so a torn write shows as a failure and also
            // as a short count.
            ADD_FAILURE() << "text that is no whole entry: " << rest.substr(0, 200);
            break;
        }
        found.push_back(description);
    }
    return found;
}

TEST_F(ErrorLogTest, FirstEntryCreatesTheFileWithTheHeaderLaterOnesAppend) {
    // The raw data is nullopt here, and it is written as "(null)", as the find below checks.
    ASSERT_TRUE(ErrorLog::WriteEntry("F1", "第一\n\tSQL = x", std::nullopt, 2));
    EXPECT_EQ(LastError::Text(), "第一\n\tSQL = x");
    ASSERT_TRUE(ErrorLog::WriteEntry("F2", "second", std::string("AA BB"), 2));
    const std::string text = Contents();
    ASSERT_EQ(text.rfind(kHeader, 0), 0u);
    // Searching from position 1 shows that the header appears only once, even though two entries
    // were written.
    EXPECT_EQ(text.find(kHeader, 1), std::string::npos);
    EXPECT_NE(text.find(";函数名：F1\r\n描述：第一\n\tSQL = x\r\n原始数据：(null)\r\n"),
              std::string::npos);
    EXPECT_NE(text.find(";函数名：F2\r\n描述：second\r\n原始数据：AA BB\r\n"), std::string::npos);
    EXPECT_EQ(Entries(text).size(), 2u);
    EXPECT_EQ(LastError::Text(), "second");
    EXPECT_EQ(LastError::Level(), 2);
}

class Alerts : public MessageSink {
  public:
    void Show(std::string_view text, MessageIcon icon) override {
        shown.emplace_back(text);
        // Only the icon of the last message shown is kept.
        exclamation = icon == MessageIcon::Exclamation;
    }
    std::vector<std::string> shown;
    bool exclamation = false;
};

TEST_F(ErrorLogTest, AFileThatCannotBeOpenedIsToldAndLastErrorStillSet) {
    // A folder at the file's own path makes the open fail even though the parent folder exists.
    fs::create_directories(path_);  // a folder where the file should be
    Alerts alerts;
    ErrorLog::SetAlertSink(&alerts);
    EXPECT_FALSE(ErrorLog::WriteEntry("F", "the reason", std::nullopt, 2));
    ErrorLog::SetAlertSink(nullptr);
    EXPECT_EQ(alerts.shown, std::vector<std::string>{"创建或打开日志文件失败！"});
    EXPECT_TRUE(alerts.exclamation);
    EXPECT_EQ(LastError::Text(), "the reason");
}

TEST_F(ErrorLogTest, ThreadsAndProcessesNeverInterleaveAnEntry) {
    // Four processes and four threads each write 40 entries, so 2 * 4 * 40 = 320 whole entries are
    // expected.
    constexpr int kWriters = 4, kEach = 40;
    const std::string padding(3000, 'x');  // long entries make a torn write likely
    const auto write = [&](const std::string& who) {
        for (int i = 0; i < kEach; ++i)
            ErrorLog::WriteEntry(who, who + "#" + std::to_string(i) + padding, std::nullopt, 2);
    };
    std::vector<pid_t> children;
    for (int p = 0; p < kWriters; ++p) {
        // The children are forked before any writer thread starts, so each child copies a process
        // that has a single thread.
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            write("process" + std::to_string(p));
            // _exit leaves at once, so the child never runs the rest of the test or the fixture's
            // TearDown.
            _exit(0);
        }
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back(write, "thread" + std::to_string(t));
    for (auto& t : threads)
        t.join();
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        // A status of 0 means the child exited normally with code 0.
        EXPECT_EQ(status, 0);
    }
    const std::string text = Contents();
    ASSERT_EQ(text.rfind(kHeader, 0), 0u);
    EXPECT_EQ(Entries(text).size(), static_cast<size_t>(2 * kWriters * kEach));
}

// Run only as the child of the test below: writes the path it finds to descriptor
// VKTM_PATH_FD.
TEST(ErrorLogPath, DISABLED_ChildWritesThePath) {
    const char* fd = std::getenv("VKTM_PATH_FD");
    ASSERT_NE(fd, nullptr);
    const std::string path = ErrorLog::FilePath().string();
    // The parent reads this pipe until end of file and takes what it reads as the whole path.
    ASSERT_EQ(::write(std::atoi(fd), path.data(), path.size()), static_cast<ssize_t>(path.size()));
}

// The path a copy of this program finds when it runs from a folder it may not write (as
// nobody when this is root, who may write anywhere), with `env` added.
std::string PathFromAReadOnlyFolder(const std::vector<std::string>& env) {
    std::string pattern = (fs::temp_directory_path() / "vktm-ro-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        ADD_FAILURE() << "mkdtemp";
        return {};
    }
    const fs::path dir = pattern;
    const fs::path copy = dir / "db_tests";
    // A copy of the running test program is placed in the new folder, so that the copy's own
    // folder is the one it may not write.
    fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
    // Write permission is removed for everyone, while read and execute stay so that the copy can
    // still be run.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read |
                             fs::perms::others_exec);
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return {};
    }
    // Made before the fork: the child only switches user and runs the copy.
    std::vector<std::string> vars = env;
    vars.push_back("VKTM_PATH_FD=" + std::to_string(fds[1]));
    // These variables are dropped from the inherited environment, so only the values in env decide
    // the fallback, and the child writes no gtest report over the parent's report.
    for (char** e = environ; *e; ++e) {
        const std::string_view v(*e);
        if (!v.starts_with("VKTM_ERROR_LOG=") && !v.starts_with("XDG_STATE_HOME=") &&
            !v.starts_with("HOME=") && !v.starts_with("GTEST_OUTPUT="))
            vars.emplace_back(v);
    }
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string filter = "--gtest_filter=ErrorLogPath.DISABLED_ChildWritesThePath";
    // After the dup2, descriptor 1 does not carry O_CLOEXEC, so the copy's standard output stays
    // on /dev/null after the exec.
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(quiet, 1);  // its report would only repeat this test's
        // Root may write to any folder, so the child switches to user and group 65534. Exit code
        // 126 or 127 makes the status check below fail.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
        ::execle(copy.c_str(), copy.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
                 static_cast<char*>(nullptr), envp.data());
        ::_exit(127);
    }
    ::close(quiet);
    ::close(fds[1]);
    std::string path;
    char buf[512];
    // End of file comes only once every write end of the pipe is closed, which is why the parent
    // closes fds[1] just before this loop.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        path.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // Write permission is given back to the owner so that remove_all can delete the copy.
    fs::permissions(dir, fs::perms::owner_all);
    fs::remove_all(dir);
    return path;
}

TEST(ErrorLogPath, SettingThenBesideTheProgramThenTheStateFolder) {
    // An explicit setting is used as it stands, ahead of both fallbacks.
    setenv("VKTM_ERROR_LOG", "/tmp/elsewhere/log.txt", 1);
    EXPECT_EQ(ErrorLog::FilePath(), "/tmp/elsewhere/log.txt");
    unsetenv("VKTM_ERROR_LOG");
    // The test program's folder is writable here.
    EXPECT_EQ(ErrorLog::FilePath(),
              fs::read_symlink("/proc/self/exe").parent_path() / "ErrorLog.txt");
    // A program whose folder it may not write falls back to the state folder.
    EXPECT_EQ(PathFromAReadOnlyFolder({"XDG_STATE_HOME=/tmp/xdg-state", "HOME=/tmp/home"}),
              "/tmp/xdg-state/vktm/ErrorLog.txt");
    // Without XDG_STATE_HOME, the state folder is found under HOME as .local/state.
    EXPECT_EQ(PathFromAReadOnlyFolder({"HOME=/tmp/home"}),
              "/tmp/home/.local/state/vktm/ErrorLog.txt");
}

}  // namespace
