// The user's bindings of port numbers to devices: where they live, and writing them.
#include <sys/stat.h>

#include "scoped_env.h"
#include "scratch_tree.h"
#include "trelkon/port_bindings.h"

namespace trelkon {
namespace {

using Bindings = std::map<long, std::string>;

TEST(PortBindings, LiveInTheUsersConfigFolder) {
    const struct {
        std::optional<std::string> config;
        std::string file;
    } cases[] = {
        {"/cfg", "/cfg/vktm/ports.map"},
        {std::nullopt, "/home/op/.config/vktm/ports.map"},
        {"", "/home/op/.config/vktm/ports.map"},
        {"relative/cfg", "/home/op/.config/vktm/ports.map"},  // not a valid setting
    };
    const ScopedEnv home("HOME", "/home/op");
    for (const auto& c : cases) {
        const ScopedEnv config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(PortBindingFile(), c.file) << c.config.value_or("(unset)");
    }
}

TEST(PortBindings, WriteReplaceAndRemoveKeepTheOtherLines) {
    ScratchTree tree;
    const ScopedEnv config("XDG_CONFIG_HOME", tree / "new/config");  // made on the first write
    std::string error;
    EXPECT_EQ(ReadPortBindings(), Bindings{});
    ASSERT_TRUE(WritePortBinding(2, "/dev/serial/by-id/usb-A", &error)) << error;
    ASSERT_TRUE(WritePortBinding(7, "/dev/ttyS3", &error)) << error;
    EXPECT_EQ(ReadPortBindings(), (Bindings{{2, "/dev/serial/by-id/usb-A"}, {7, "/dev/ttyS3"}}));

    // A line written by hand, a comment and a stray second line for 2 survive or go as due.
    tree.File("new/config/vktm/ports.map",
              "# bench A\n2=/dev/serial/by-id/usb-A\n"
              "7=/dev/ttyS3\nnot a binding\n2=/dev/old\n");
    ASSERT_TRUE(WritePortBinding(2, "/dev/serial/by-id/usb-B", &error)) << error;
    EXPECT_EQ(tree.Read("new/config/vktm/ports.map"),
              "# bench A\n2=/dev/serial/by-id/usb-B\n7=/dev/ttyS3\nnot a binding\n");
    ASSERT_TRUE(WritePortBinding(2, "", &error)) << error;
    EXPECT_EQ(tree.Read("new/config/vktm/ports.map"), "# bench A\n7=/dev/ttyS3\nnot a binding\n");
    EXPECT_EQ(ReadPortBindings(), (Bindings{{7, "/dev/ttyS3"}}));
    ASSERT_TRUE(WritePortBinding(7, "", &error)) << error;
    ASSERT_TRUE(WritePortBinding(7, "", &error)) << error;  // removing nothing is no fault
    EXPECT_EQ(ReadPortBindings(), Bindings{});

    // Nothing but the file itself is left beside it.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree / "new/config/vktm"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ports.map"});
}

TEST(PortBindings, RefusalsSayWhy) {
    ScratchTree tree;
    const ScopedEnv config("XDG_CONFIG_HOME", tree / "config");
    const struct {
        long port;
        std::string path;
        std::string error;
    } cases[] = {
        {0, "/dev/ttyUSB0", "the port number must be 1 to 255: 0"},
        {256, "/dev/ttyUSB0", "the port number must be 1 to 255: 256"},
        {3, "/dev/tty\nUSB0",
         "a device path cannot hold line breaks or end in blanks: /dev/tty\nUSB0"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(WritePortBinding(c.port, c.path, &error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_FALSE(std::filesystem::exists(tree / "config"));

    // A folder that cannot be made, even by root.
    const ScopedEnv proc("XDG_CONFIG_HOME", "/proc/vktm-none");
    std::string error;
    EXPECT_FALSE(WritePortBinding(1, "/dev/ttyUSB0", &error));
    EXPECT_EQ(error.rfind("cannot create /proc/vktm-none", 0), 0u) << error;
}

}  // namespace
}  // namespace trelkon
