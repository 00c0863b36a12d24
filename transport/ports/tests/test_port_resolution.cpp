// Which device a port number opens: a binding for this process beats the variable, which beats
// the map file, which beats the user's binding, which beats the default.
#include "scoped_env.h"
#include "scratch_tree.h"
#include "trelkon/port_resolution.h"
#include "trelkon/process_ports.h"

namespace trelkon {
namespace {

// Each number shows one step of the order. 1 has a variable, a map line and a binding, and the
// variable wins. 2's map line beats its binding, and the space and # after the path are dropped.
// 5's empty variable lets its map line through. 3 has only a binding, whose # inside the path is
// kept. 4 has nothing, so it falls to the default.
TEST(PortResolution, VariableThenMapFileThenBindingThenDefault) {
    ScratchTree tree;
    tree.File("serial.map", "1=/dev/map1\n2=/dev/map2 # bench\n5=/dev/map5\n");
    tree.File("config/vktm/ports.map",
              "1=/dev/bound1\n2=/dev/bound2\n3=/dev/serial/by-id/usb-x#1-if00\n0=/dev/bound0\n");
    const ScopedEnv map("VKTM_SERIAL_MAP", tree / "serial.map");
    const ScopedEnv config("XDG_CONFIG_HOME", tree / "config");
    const ScopedEnv com1("VKTM_COM1", "/dev/env1");
    const ScopedEnv com5("VKTM_COM5", "");  // empty: not set
    // Variables that are unset here keep the running shell's own values from changing the outcome.
    const ScopedEnv com4("VKTM_COM4", std::nullopt);
    const ScopedEnv com0("VKTM_COM0", std::nullopt);
    const ScopedEnv com2("VKTM_COM2", std::nullopt);
    const ScopedEnv com3("VKTM_COM3", std::nullopt);
    // The dev root is fake so that the default shows as a path under it: port 4 gives
    // /fake/dev/ttyS3.
    const SystemRoots roots{"/sys", "/fake/dev"};
    const struct {
        long n;
        std::string path;
        PortSource source;
    } cases[] = {
        {1, "/dev/env1", PortSource::Environment},
        {2, "/dev/map2", PortSource::MapFile},
        {5, "/dev/map5", PortSource::MapFile},
        {3, "/dev/serial/by-id/usb-x#1-if00", PortSource::Binding},
        {4, "/fake/dev/ttyS3", PortSource::Default},
        {0, "", PortSource::None},  // bindings are for 1 to 255
        {-3, "", PortSource::None},
    };
    const PortResolver resolver(roots);
    for (const auto& c : cases) {
        // The resolver object and the free function must agree on every case, and neither may
        // report a problem.
        for (const PortDevice& d : {resolver.Resolve(c.n), ResolvePortDevice(c.n, roots)}) {
            EXPECT_EQ(d.path, c.path) << c.n;
            EXPECT_EQ(d.source, c.source) << c.n;
            EXPECT_EQ(d.problem, "") << c.n;
        }
    }
}

// Bound while a resolver exists, and removed again: each number is looked up when resolved.
TEST(PortResolution, AProcessBindingComesFirstUntilRemoved) {
    ScratchTree tree;
    tree.File("serial.map", "7=/dev/map7\n");
    const ScopedEnv map("VKTM_SERIAL_MAP", tree / "serial.map");
    const ScopedEnv com6("VKTM_COM6", "/dev/env6");
    const PortResolver resolver;
    // Port 7 has a map line but no variable, so this binding is seen to beat the map file, as 6's
    // beats the variable.
    BindProcessPort(6, "/dev/pts/60");
    BindProcessPort(7, "/dev/pts/70");
    EXPECT_EQ(resolver.Resolve(6).path, "/dev/pts/60");
    EXPECT_EQ(resolver.Resolve(6).source, PortSource::Process);
    EXPECT_EQ(ResolvePortDevice(7).path, "/dev/pts/70");
    // An empty path removes the binding, which lets the variable and the map file be seen again.
    BindProcessPort(6, "");
    BindProcessPort(7, "");
    EXPECT_EQ(resolver.Resolve(6).path, "/dev/env6");
    EXPECT_EQ(resolver.Resolve(6).source, PortSource::Environment);
    EXPECT_EQ(ResolvePortDevice(7).source, PortSource::MapFile);
}

TEST(PortResolution, AMapLineOfAnotherFormIsNamedWhateverTheNumber) {
    ScratchTree tree;
    tree.File("serial.map", "1=/dev/map1\n\n# note\nttyUSB0\n");
    const ScopedEnv map("VKTM_SERIAL_MAP", tree / "serial.map");
    const ScopedEnv com9("VKTM_COM9", "/dev/env9");
    for (const long n : {1L, 9L}) {
        EXPECT_EQ(ResolvePortDevice(n).problem,
                  "VKTM_SERIAL_MAP " + (tree / "serial.map") + " line 4 is not N=DEVICE: ttyUSB0");
    }
}

}  // namespace
}  // namespace trelkon
