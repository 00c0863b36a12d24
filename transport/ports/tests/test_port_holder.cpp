// Who holds a pseudo-terminal's slave: the process at its far end (the master, as a simulator
// has it, with the slave kept open so that it never hangs up) holds it only by the lock a link
// takes; another program holds it with a descriptor alone.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "trelkon/port_holder.h"

extern char** environ;

namespace trelkon {
namespace {

// `sleep` with the slave as its standard input: a second program that has the device open.
class SecondProgram {
  public:
    explicit SecondProgram(const std::string& path) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, path.c_str(), O_RDWR | O_NOCTTY, 0);
        char sleep[] = "sleep";
        char seconds[] = "600";
        char* argv[] = {sleep, seconds, nullptr};
        // The parent goes on once the child has run its file actions and exec.
        if (posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0)
            pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~SecondProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = 0;
};

std::string OwnName() {
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    return comm;
}

class PtyHolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[128];
        ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        // The second program must not inherit the far end.
        ASSERT_EQ(fcntl(master_, F_SETFD, FD_CLOEXEC), 0);
        ASSERT_EQ(fcntl(slave_, F_SETFD, FD_CLOEXEC), 0);
        path_ = name;
    }
    void TearDown() override {
        close(slave_);
        close(master_);
    }

    int master_ = -1;
    int slave_ = -1;  // kept open at the far end, as a simulator keeps it
    std::string path_;
};

TEST_F(PtyHolder, TheFarEndHoldsTheSlaveOnlyByItsLock) {
    EXPECT_FALSE(FindPortHolder(path_));
    const std::vector<std::optional<PortHolder>> both = FindPortHolders({path_, path_});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_FALSE(both[0]);
    EXPECT_FALSE(both[1]);
    EXPECT_EQ(PortInUseText(path_), "串口 " + path_ + " 正被另一个程序使用。");

    // A link of this process opened it as links do.
    const int link = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(link, 0);
    ASSERT_EQ(flock(link, LOCK_EX | LOCK_NB), 0);
    const std::optional<PortHolder> holder = FindPortHolder(path_);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, getpid());
    EXPECT_EQ(holder->name, OwnName());
    close(link);
}

TEST_F(PtyHolder, AnotherProgramWithTheSlaveOpenHoldsIt) {
    const SecondProgram other(path_);
    ASSERT_GT(other.Pid(), 0);
    const std::optional<PortHolder> holder = FindPortHolder(path_);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, other.Pid());
    EXPECT_EQ(holder->name, "sleep");
    EXPECT_EQ(PortInUseText(path_), "串口 " + path_ + " 正被另一个程序使用（进程 " +
                                        std::to_string(other.Pid()) + " sleep）。");
}

}  // namespace
}  // namespace trelkon
