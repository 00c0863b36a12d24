// A serial port this process holds: vktm, a second program on the same line, is refused at once
// and names who holds it.
#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "vktm_process.h"

namespace {

TEST(PortInUse, SecondProgramIsRefusedNamingTheHolder) {
    int master = -1;
    int slave = -1;
    char name[128];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    // Not inherited by vktm: it must find this process, not a copy of the descriptor in itself.
    ASSERT_EQ(::fcntl(master, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::fcntl(slave, F_SETFD, FD_CLOEXEC), 0);
    ASSERT_EQ(::flock(slave, LOCK_EX | LOCK_NB), 0);
    const std::string device = name;
    const std::string holder = std::string(program_invocation_short_name).substr(0, 15);

    const VktmRun run = RunVktm({"--port", "1", "state", "1"}, {{"VKTM_COM1", device}});
    ::close(slave);
    ::close(master);
    EXPECT_EQ(run.out, "无法打开串口。\n串口 " + device + " 正被另一个程序使用（进程 " +
                           std::to_string(::getpid()) + " " + holder + "）。\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
