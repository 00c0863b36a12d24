// A serial port held by this test: vktm, a second program on the same line, is refused at once
// and names the process that holds the lock.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "vktm_process.h"

namespace {

// Locks `path` in a child until the write end of `release` is closed; its pid, or -1.
pid_t LockInChild(const std::string& path, const int release[2]) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(release[1]);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::write(ready[1], "x", 1) != 1)
            ::_exit(1);
        char byte;
        while (::read(release[0], &byte, 1) > 0) {
        }
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool locked = pid > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return locked ? pid : -1;
}

struct HolderCase {
    const char* name;
    bool child_locks;  // else this process; it keeps the device open either way, as a simulator
};

void PrintTo(const HolderCase& c, std::ostream* out) {
    *out << c.name;
}

class PortInUse : public ::testing::TestWithParam<HolderCase> {};

TEST_P(PortInUse, VktmIsRefusedNamingTheLockHolder) {
    int master = -1;
    int slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Not inherited by vktm: it must find the holder, not a copy of the descriptor in itself.
    ASSERT_EQ(::fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
    const std::string device = name;
    int release[2];
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    pid_t holder = ::getpid();
    if (GetParam().child_locks) {
        holder = LockInChild(device, release);
        ASSERT_GT(holder, 0);
    } else {
        ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
    }

    const VktmRun run = RunVktm({"--port", "1", "state", "1"}, {{"VKTM_COM1", device}});
    ::close(release[1]);
    ::close(release[0]);
    if (holder != ::getpid())
        ::waitpid(holder, nullptr, 0);
    ::close(slave);
    ::close(master);
    // Both are this test program (a child keeps its parent's name).
    const std::string program = std::string(program_invocation_short_name).substr(0, 15);
    EXPECT_EQ(run.out, "无法打开串口。\n串口 " + device + " 正被另一个程序使用（进程 " +
                           std::to_string(holder) + " " + program + "）。\n");
    EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Holders, PortInUse,
                         ::testing::Values(HolderCase{"ThisProcess", false},
                                           HolderCase{"ChildBesideAnOpenDescriptor", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
