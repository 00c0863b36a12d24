// The listing on a device tree laid out like the kernel's (sysfs links and attributes, device
// nodes, by-id links) in a scratch folder, plus a real pseudo-terminal a port number names.
#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <tuple>

#include "scoped_env.h"
#include "scratch_tree.h"
#include "trelkon/serial_ports.h"

namespace trelkon {
namespace {

// The paths are relative to the scratch tree; the by-id link points at the FTDI adapter's node.
constexpr const char* kById = "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
constexpr const char* kUsb = "sys/devices/pci0000:00/0000:00:14.0/usb1";

// A platform 8250 port behind the serial core's own port and controller devices.
void Add8250(const ScratchTree& tree, int index, const std::string& type) {
    // Each link target climbs as many levels as its folder lies below the tree root, so it lands
    // on sys/bus/... inside the scratch tree.
    const std::string platform = "sys/devices/platform/serial8250";
    const std::string ctrl = platform + "/serial8250:0";
    const std::string port = ctrl + "/serial8250:0." + std::to_string(index);
    // The platform and controller devices are shared by every port, so only the first call creates
    // their links.
    if (index == 0) {
        tree.Link(platform + "/subsystem", "../../../bus/platform");
        tree.Link(platform + "/driver", "../../../bus/platform/drivers/serial8250");
        tree.Link(ctrl + "/subsystem", "../../../../bus/serial-base");
        tree.Link(ctrl + "/driver", "../../../../bus/serial-base/drivers/ctrl");
    }
    tree.Link(port + "/subsystem", "../../../../../bus/serial-base");
    tree.Link(port + "/driver", "../../../../../bus/serial-base/drivers/port");
    const std::string name = "ttyS" + std::to_string(index);
    // The tty type attribute is the UART type. A 0 here stands for no UART, so that port is left
    // out of the listing.
    tree.File("sys/class/tty/" + name + "/type", type + "\n");
    tree.Link("sys/class/tty/" + name + "/device", "../../../../" + port);
    // The node is an empty file: enough for the listing to count the port as accessible.
    tree.File("dev/" + name);
}

// The USB device's ids become the usbId 0403:6001. Its strings make the description: manufacturer,
// product and, in parentheses, the serial.
void AddFtdiAdapter(const ScratchTree& tree) {
    const std::string usb = std::string(kUsb) + "/1-2";
    tree.File(usb + "/idVendor", "0403\n");
    tree.File(usb + "/idProduct", "6001\n");
    tree.File(usb + "/manufacturer", "FTDI\n");
    tree.File(usb + "/product", "FT232R USB UART\n");
    tree.File(usb + "/serial", "A50285BI\n");
    tree.Link(usb + "/1-2:1.0/driver", "../../../../../../bus/usb/drivers/ftdi_sio");
    tree.Link(usb + "/1-2:1.0/ttyUSB0/subsystem", "../../../../../../../bus/usb-serial");
    tree.Link(usb + "/1-2:1.0/ttyUSB0/driver",
              "../../../../../../../bus/usb-serial/drivers/ftdi_sio");
    // The tty device link points at the ttyUSB0 child of the interface, whose driver link names
    // ftdi_sio.
    tree.Link("sys/class/tty/ttyUSB0/device", "../../../../" + usb + "/1-2:1.0/ttyUSB0");
    tree.File("dev/ttyUSB0");
    // This by-id link is what makes the node's stable path.
    tree.Link(kById, "../../ttyUSB0");
}

// A USB modem-class adapter without strings, and without a node in dev/.
void AddBareAcmAdapter(const ScratchTree& tree) {
    const std::string usb = std::string(kUsb) + "/1-3";
    tree.File(usb + "/idVendor", "2341\n");
    tree.File(usb + "/idProduct", "0043\n");
    // Here the tty device link points at the interface itself, so the driver comes from the
    // interface. With no node in dev, the port is listed but not accessible.
    tree.Link(usb + "/1-3:1.0/driver", "../../../../../../bus/usb/drivers/cdc_acm");
    tree.Link(usb + "/1-3:1.0/subsystem", "../../../../../../bus/usb");
    tree.Link("sys/class/tty/ttyACM0/device", "../../../../" + usb + "/1-3:1.0");
}

class FakeSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        Add8250(tree_, 0, "4");
        Add8250(tree_, 1, "0");                         // no UART answered
        // Only a dev attribute and no device link, so the listing skips it.
        tree_.File("sys/class/tty/tty0/dev", "4:0\n");  // a virtual console: no device
        AddFtdiAdapter(tree_);
        AddBareAcmAdapter(tree_);
        // Bound twice; the lower number is the one shown.
        tree_.File("config/vktm/ports.map",
                   "4=" + (tree_ / kById) + "\n2=" + (tree_ / kById) + "\n");
        // Every lookup in these tests goes through these roots, never the real sys and dev.
        roots_ = {tree_ / "sys", tree_ / "dev"};

        char name[128];
        int slave = -1;
        // A real pseudo-terminal; only its name is needed, so the slave side is closed at once and
        // the master stays open until TearDown.
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        close(slave);
        pty_ = name;
        // The pty's name is known only once openpty has run, so this variable is set here rather
        // than with the other fields.
        com3_.emplace("VKTM_COM3", pty_);
    }
    void TearDown() override {
        if (master_ >= 0)
            close(master_);
    }

    ScratchTree tree_;
    SystemRoots roots_;
    int master_ = -1;
    std::string pty_;
    // The other variables are cleared so the running shell cannot add or rename ports. config_ may
    // use tree_ because tree_ is declared, and so built, first.
    ScopedEnv map_{"VKTM_SERIAL_MAP", std::nullopt};
    ScopedEnv config_{"XDG_CONFIG_HOME", tree_ / "config"};
    ScopedEnv com1_{"VKTM_COM1", std::nullopt};
    ScopedEnv com2_{"VKTM_COM2", std::nullopt};
    ScopedEnv com4_{"VKTM_COM4", std::nullopt};
    std::optional<ScopedEnv> com3_;
};

using Row = std::tuple<std::string, std::string, std::string, std::string, std::string,
                       std::optional<long>, bool, std::string, std::optional<pid_t>>;

// Only the holder's pid goes in the row; its name is checked on its own in the test.
Row RowOf(const SerialPortInfo& p) {
    return {
        p.path,       p.stablePath,  p.driver,
        p.usbId,      p.description, p.port,
        p.accessible, p.joinGroup,   p.holder ? std::optional<pid_t>(p.holder->pid) : std::nullopt};
}

// Ports come from three sources. ttyS0 gets port 1 as the default for ttyS0, ttyUSB0 gets 2 (the
// lower of its two bindings), and the pty gets 3 from its variable. ttyACM0 has no port, and ttyS1
// and tty0 do not appear at all.
TEST_F(FakeSystem, ListsEachDeviceWithWhatNamesIt) {
    // This test holds the adapter the way a link does: its lock.
    const int held = open((tree_ / "dev/ttyUSB0").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    const std::vector<SerialPortInfo> ports = ListSerialPorts(roots_);
    std::vector<Row> rows;
    for (const auto& p : ports)
        rows.push_back(RowOf(p));
    const std::string dev = tree_ / "dev";
    EXPECT_EQ(rows,
              (std::vector<Row>{
                  {pty_, "", "pty", "", "pty", 3, true, "", std::nullopt},
                  {dev + "/ttyACM0", "", "cdc_acm", "2341:0043", "cdc_acm", std::nullopt, false, "",
                   std::nullopt},
                  {dev + "/ttyS0", "", "serial8250", "", "serial8250", 1, true, "", std::nullopt},
                  {dev + "/ttyUSB0", tree_ / kById, "ftdi_sio", "0403:6001",
                   "FTDI FT232R USB UART (A50285BI)", 2, true, "", getpid()},
              }));
    // The size is checked before ports[3] is indexed, since a shorter listing would read past the
    // end.
    ASSERT_EQ(ports.size(), 4u);
    std::string comm;
    // The holder's name should match this process's own name as the kernel reports it.
    std::getline(std::ifstream("/proc/self/comm"), comm);
    EXPECT_EQ(ports[3].holder->name, comm);
    EXPECT_EQ(ports[3].manufacturer, "FTDI");
    EXPECT_EQ(ports[3].product, "FT232R USB UART");
    EXPECT_EQ(ports[3].serial, "A50285BI");
    EXPECT_EQ(PortDisplayText(ports[3]), dev + "/ttyUSB0 — FTDI FT232R USB UART (A50285BI)");
    close(held);
}

// A by-id link and the node it points at give the same driver and stable path. A node with no
// by-id link has no stable path, and a missing node gives empty for both.
TEST_F(FakeSystem, NamesTheDriverAndStablePathOfAnyNameOfANode) {
    const std::string dev = tree_ / "dev";
    const struct {
        std::string path;
        std::string driver;
        std::string stable;
    } cases[] = {
        {tree_ / kById, "ftdi_sio", tree_ / kById},
        {dev + "/ttyUSB0", "ftdi_sio", tree_ / kById},
        {dev + "/ttyS0", "serial8250", ""},
        {pty_, "pty", ""},
        {dev + "/ttyS9", "", ""},  // no such node
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PortDriver(c.path, roots_), c.driver) << c.path;
        EXPECT_EQ(PortStablePath(c.path, roots_), c.stable) << c.path;
    }
}

TEST(PortTexts, NameThePortTheDeviceAndItsDriver) {
    // The driver is added in full-width parentheses only when it is not empty.
    EXPECT_EQ(PortNamingText(1, "/dev/ttyS0", "serial8250"), "串口 1 即 /dev/ttyS0（serial8250）");
    EXPECT_EQ(PortNamingText(12, "/dev/ttyUSB3", ""), "串口 12 即 /dev/ttyUSB3");
    SerialPortInfo port;
    port.path = "/dev/ttyS4";
    // With no description, only the path is shown; with one, it follows after " — ".
    EXPECT_EQ(PortDisplayText(port), "/dev/ttyS4");
    port.description = "serial8250";
    EXPECT_EQ(PortDisplayText(port), "/dev/ttyS4 — serial8250");
}

}  // namespace
}  // namespace trelkon
