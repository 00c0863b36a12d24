// The soft limit of open files is raised to the hard one, in a child whose soft limit was
// lowered first (the test process keeps its own).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "raise_file_limit.h"

namespace {

TEST(RaiseOpenFilesLimit, TakesTheHardLimit) {
    const pid_t child = fork();
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_max < 64)
            _exit(2);
        limit.rlim_cur = 32;
        setrlimit(RLIMIT_NOFILE, &limit);
        const bool raised = RaiseOpenFilesLimit();
        rlimit after{};
        getrlimit(RLIMIT_NOFILE, &after);
        _exit(raised && after.rlim_cur == limit.rlim_max ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "the hard limit is below 64";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
