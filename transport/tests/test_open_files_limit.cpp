// With more lines than the process may open files, each link that cannot get a descriptor says
// that the limit was reached, not that the line is wrong. Each case runs in a child process
// whose limit is lowered below what it already holds.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "converter_link.h"
#include "fake_converter.h"
#include "rfc2217_link.h"
#include "serial_port.h"

namespace trelkon {
namespace {

// The sanitizers' runtime needs descriptors of its own (it probes memory through a pipe) and
// reports a false fault without them.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kLimit = "打开的文件数已达系统上限：本进程最多可打开 0 个文件（ulimit -n）。";

// What `open` says in a child with no descriptor to spare.
std::string InChildWithoutDescriptors(const std::function<std::string()>& open) {
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_NOFILE, &limit);
        const std::string said = open();
        [[maybe_unused]] const ssize_t n = write(fds[1], said.data(), said.size());
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    char chunk[512];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        said.append(chunk, static_cast<size_t>(n));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return said;
}

TEST(OpenFilesLimit, Rfc2217ConnectSaysTheLimitWasReached) {
    if (kSanitized)
        GTEST_SKIP() << "no descriptor to spare for the sanitizers";
    const std::string said = InChildWithoutDescriptors([] {
        Rfc2217Link link;
        return link.Connect("127.0.0.1", 2217, 19200).value_or("");
    });
    EXPECT_EQ(said, "RFC 2217 服务器 127.0.0.1:2217 无法连接：" + kLimit);
}

TEST(OpenFilesLimit, ConverterConnectSaysTheLimitWasReached) {
    if (kSanitized)
        GTEST_SKIP() << "no descriptor to spare for the sanitizers";
    testing::FakeConverter converter;
    const std::string said = InChildWithoutDescriptors([&] {
        ConverterLink link;
        return link.Connect(converter.address(), 20010) ? "" : link.connect_problem();
    });
    EXPECT_EQ(said, "转换器 " + converter.address() + ":20010 无法连接：" + kLimit);
}

TEST(OpenFilesLimit, SerialOpenSaysTheLimitWasReached) {
    if (kSanitized)
        GTEST_SKIP() << "no descriptor to spare for the sanitizers";
    const std::string said = InChildWithoutDescriptors([] {
        SerialPort port;
        return port.OpenPath("/dev/null") ? "" : port.open_problem();
    });
    EXPECT_EQ(said, "\r\n/dev/null：" + kLimit);
}

}  // namespace
}  // namespace trelkon
