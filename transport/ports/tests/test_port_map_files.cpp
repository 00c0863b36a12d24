// The files that name devices are read only when they are regular files of a bounded size: a
// pipe, a device, a folder or a link loop in their place is named in one line and never waited
// on (opening a pipe waits for a writer, /dev/zero never ends). Each read runs in a child with
// a generous bound, so a read that hangs fails its row instead of the whole run.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "scoped_env.h"
#include "scratch_tree.h"
#include "trelkon/port_bindings.h"
#include "trelkon/port_resolution.h"

namespace trelkon {
namespace {

constexpr int kBoundMs = 60000;  // far beyond any read of a small file

// What `read` returns, computed in a child; nothing when it has not returned within the bound.
std::optional<std::string> InChild(const std::function<std::string()>& read) {
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = read();
        const ssize_t ignored = ::write(fds[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    bool ended = false;
    pollfd fd{fds[0], POLLIN, 0};
    while (::poll(&fd, 1, kBoundMs) > 0) {
        char chunk[4096];
        const ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        text.append(chunk, static_cast<size_t>(got));
    }
    ::close(fds[0]);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!ended || !WIFEXITED(status))
        return std::nullopt;
    return text;
}

// Lays out `name` in the tree as one kind of file; returns its path.
using Make = std::function<std::string(const ScratchTree&, const std::string& name)>;

std::string Fifo(const ScratchTree& tree, const std::string& name) {
    EXPECT_EQ(::mkfifo((tree / name).c_str(), 0600), 0);
    return tree / name;
}
std::string Zero(const ScratchTree&, const std::string&) {
    return "/dev/zero";
}
std::string Folder(const ScratchTree& tree, const std::string& name) {
    tree.Folder(name);
    return tree / name;
}
std::string Missing(const ScratchTree& tree, const std::string& name) {
    return tree / name;
}
std::string Loop(const ScratchTree& tree, const std::string& name) {
    const std::string base = std::filesystem::path(name).filename();  // links are relative
    tree.Link(name, base + ".other");
    tree.Link(name + ".other", base);
    return tree / name;
}
// Larger than the bound by its size alone: sparse, so nothing is written.
std::string Huge(const ScratchTree& tree, const std::string& name) {
    tree.File(name);
    EXPECT_EQ(::truncate((tree / name).c_str(), off_t{2} << 30), 0);
    return tree / name;
}

struct MapCase {
    const char* name;
    Make make;
    std::string problem;  // after "VKTM_SERIAL_MAP PATH "
};

void PrintTo(const MapCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialMapFile : public ::testing::TestWithParam<MapCase> {};

TEST_P(SerialMapFile, ThatCannotBeReadIsNamedInOneLineAndKeepsPortsShut) {
    const MapCase& c = GetParam();
    ScratchTree tree;
    const std::string path = c.make(tree, "serial.map");
    const ScopedEnv map("VKTM_SERIAL_MAP", path);
    const ScopedEnv config("XDG_CONFIG_HOME", tree / "config");
    const std::optional<std::string> problem = InChild([] {
        const PortResolver resolver;
        // Every number carries it: no port opens while the map cannot be read.
        return resolver.Resolve(3).problem == resolver.problem() ? resolver.problem()
                                                                 : std::string("differs");
    });
    ASSERT_TRUE(problem.has_value()) << "the map was waited on";
    EXPECT_EQ(*problem, "VKTM_SERIAL_MAP " + path + " " + c.problem);
}

INSTANTIATE_TEST_SUITE_P(
    PortMapFiles, SerialMapFile,
    ::testing::Values(MapCase{"fifo", Fifo, "is a pipe, not a regular file"},
                      MapCase{"dev_zero", Zero, "is a device, not a regular file"},
                      MapCase{"folder", Folder, "is a folder, not a regular file"},
                      MapCase{"missing", Missing, "cannot be read: No such file or directory"},
                      MapCase{"link_loop", Loop,
                              "cannot be read: Too many levels of symbolic links"},
                      MapCase{"huge", Huge, "is larger than 1 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A line of another form is named, cut short: a line of a megabyte is no message.
TEST(PortMapFiles, ALongLineIsShownCut) {
    ScratchTree tree;
    const std::string wide = "端口" + std::string(200, 'x');
    tree.File("serial.map", "1=/dev/ttyS0\n" + wide + "\n");
    const ScopedEnv map("VKTM_SERIAL_MAP", tree / "serial.map");
    EXPECT_EQ(PortResolver().problem(), "VKTM_SERIAL_MAP " + (tree / "serial.map") +
                                            " line 2 is not N=DEVICE: " + wide.substr(0, 80) + "…");
    // Never inside a character: one that would straddle byte 80 goes whole.
    tree.File("serial.map", std::string(78, 'x') + "端口\n");
    EXPECT_EQ(PortResolver().problem(), "VKTM_SERIAL_MAP " + (tree / "serial.map") +
                                            " line 1 is not N=DEVICE: " + std::string(78, 'x') +
                                            "…");
}

class BindingFile : public ::testing::TestWithParam<MapCase> {};

// The bindings file is optional: missing, it binds nothing silently; there and unreadable, it
// is named and left alone by a new binding.
TEST_P(BindingFile, ThatCannotBeReadIsNamedAndNotReplaced) {
    const MapCase& c = GetParam();
    ScratchTree tree;
    tree.Folder("config/vktm");
    const std::string path = c.make(tree, "config/vktm/ports.map");
    if (path != tree / "config/vktm/ports.map")
        tree.Link("config/vktm/ports.map", path);
    const ScopedEnv map("VKTM_SERIAL_MAP", std::nullopt);
    const ScopedEnv config("XDG_CONFIG_HOME", tree / "config");
    const std::optional<std::string> result = InChild([] {
        std::string problem, error;
        const bool empty = ReadPortBindings(&problem).empty();
        const bool written = WritePortBinding(2, "/dev/ttyUSB0", &error);
        return std::string(empty ? "" : "bound ") + problem + "|" + PortResolver().problem() + "|" +
               (written ? "written" : error);
    });
    ASSERT_TRUE(result.has_value()) << "the bindings were waited on";
    const std::string file = tree / "config/vktm/ports.map";
    if (c.problem.empty()) {
        EXPECT_EQ(*result, "||written");
        return;
    }
    const std::string line = "the port bindings file " + file + " " + c.problem;
    EXPECT_EQ(*result, line + "|" + line + "|" + line);
}

INSTANTIATE_TEST_SUITE_P(
    PortMapFiles, BindingFile,
    ::testing::Values(MapCase{"fifo", Fifo, "is a pipe, not a regular file"},
                      MapCase{"dev_zero", Zero, "is a device, not a regular file"},
                      MapCase{"folder", Folder, "is a folder, not a regular file"},
                      MapCase{"missing", Missing, ""},
                      MapCase{"link_loop", Loop,
                              "cannot be read: Too many levels of symbolic links"},
                      MapCase{"huge", Huge, "is larger than 1 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelkon
