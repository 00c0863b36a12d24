// The serial devices beside the port number, on a device tree laid out like the kernel's in a
// scratch folder: the drop-down lists them with their descriptions, choosing one binds the
// number for this user (by its by-id name, so it survives a replug under another number), the
// binding comes back in the next window, an absent device reads "未连接", adapters plugged in
// and out while the window is open show up, and a number named by VKTM_COM<N> or the
// VKTM_SERIAL_MAP file shows what that opens, whatever the binding. Each device shows the
// number that opens it, and is in use only while another program has it open: a simulator at
// the far end of a pseudo-terminal is none.
#include <QAbstractItemView>
#include <QComboBox>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "gui_fixture.h"
#include "trelkon/serial_ports.h"

extern char** environ;

namespace uitest {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFtdiSerial = "A50285BI";

// sys/ and dev/ of a computer: a platform 8250 port with a UART, and FTDI adapters plugged in
// and out as the kernel does it (the device in sys/ first, then its node and by-id link).
class DeviceTree {
  public:
    DeviceTree() : root_(fs::canonical(scratch_.Path())) {
        fs::create_directories(root_ / "dev");
        fs::create_directories(root_ / "sys/class/tty");
        const fs::path uart = root_ / "sys/devices/platform/serial8250";
        fs::create_directories(uart);
        fs::create_directory_symlink("../../bus/platform/drivers/serial8250", uart / "driver");
        fs::create_directories(root_ / "sys/class/tty/ttyS0");
        std::ofstream(root_ / "sys/class/tty/ttyS0/type") << "4\n";
        fs::create_directory_symlink(uart, root_ / "sys/class/tty/ttyS0/device");
        std::ofstream(root_ / "dev/ttyS0");
    }

    trelkon::SystemRoots Roots() const { return {(root_ / "sys").string(), Dev("")}; }
    std::string Dev(const std::string& name) const {
        return name.empty() ? (root_ / "dev").string() : (root_ / "dev" / name).string();
    }
    std::string ById(const std::string& serial) const {
        return Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_" + serial + "-if00-port0");
    }

    void PlugFtdi(const std::string& tty, const std::string& serial) {
        const fs::path usb = root_ / "sys/devices/usb1" / ("1-" + serial);
        fs::create_directories(usb / "1-2:1.0" / tty);
        for (const auto& [name, value] :
             std::map<std::string, std::string>{{"idVendor", "0403"},
                                                {"idProduct", "6001"},
                                                {"manufacturer", "FTDI"},
                                                {"product", "FT232R USB UART"},
                                                {"serial", serial}})
            std::ofstream(usb / name) << value << "\n";
        fs::create_directory_symlink("../../../../../bus/usb-serial/drivers/ftdi_sio",
                                     usb / "1-2:1.0" / tty / "driver");
        fs::create_directories(root_ / "sys/class/tty" / tty);
        fs::create_directory_symlink(usb / "1-2:1.0" / tty,
                                     root_ / "sys/class/tty" / tty / "device");
        std::ofstream(Dev(tty));
        fs::create_directories(Dev("serial/by-id"));
        fs::create_symlink("../../" + tty, ById(serial));
    }
    void Unplug(const std::string& tty, const std::string& serial) {
        fs::remove_all(root_ / "sys/class/tty" / tty);
        fs::remove_all(root_ / "sys/devices/usb1" / ("1-" + serial));
        fs::remove(ById(serial));
        fs::remove(Dev(tty));
    }

  private:
    testsupport::ScratchFolder scratch_;
    fs::path root_;
};

// The device settings of the environment, put aside for the test: a VKTM_COM<N> another test
// left, or the user's map file, would name devices of their own.
class AsideEnvironment {
  public:
    AsideEnvironment() {
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto equals = entry.find('=');
            const std::string name = entry.substr(0, equals);
            if (name.rfind("VKTM_COM", 0) == 0 || name == "VKTM_SERIAL_MAP")
                saved_[name] = entry.substr(equals + 1);
        }
        for (const auto& [name, value] : saved_)
            unsetenv(name.c_str());
    }
    ~AsideEnvironment() {
        unsetenv("VKTM_COM3");
        unsetenv("VKTM_COM4");
        unsetenv("VKTM_SERIAL_MAP");
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

  private:
    std::map<std::string, std::string> saved_;
};

class PortDevices : public ::testing::Test {
  protected:
    void SetUp() override { fs::remove(trelkon::PortBindingFile()); }
    void TearDown() override { fs::remove(trelkon::PortBindingFile()); }

    // A window looking at the scratch tree, its port number `port`.
    std::unique_ptr<CTestDlg> Open(const char* port = nullptr) {
        auto window = std::make_unique<CTestDlg>(chooser_, boxes_);
        window->show();
        window->SetSystemRoots(tree_.Roots());
        if (port)
            Find<QLineEdit>(window.get(), 1006)->setText(port);
        return window;
    }
    static CPortDeviceBox* Box(CTestDlg& window) {
        auto* box = qobject_cast<CPortDeviceBox*>(Find<QComboBox>(&window, 1070));
        EXPECT_NE(box, nullptr);
        return box;
    }
    static QStringList Items(CTestDlg& window) {
        QStringList items;
        for (int i = 0; i < Box(window)->count(); ++i)
            items << Box(window)->itemText(i);
        return items;
    }
    // Opens the list and takes the row as the operator does with the keys.
    static void Choose(CTestDlg& window, int row) {
        CPortDeviceBox* box = Box(window);
        box->showPopup();
        QAbstractItemView* view = box->view();
        ASSERT_TRUE(ProcessUntil([view] { return view->isVisible(); }, 10000));
        view->setCurrentIndex(view->model()->index(row, 0));
        QTest::keyClick(view, Qt::Key_Return);
        ASSERT_TRUE(ProcessUntil([view] { return !view->isVisible(); }, 10000));
    }
    std::string Bound(long port) const {
        const auto bindings = trelkon::ReadPortBindings();
        const auto it = bindings.find(port);
        return it == bindings.end() ? std::string() : it->second;
    }
    QString Shown(const std::string& tty, const char* driver) const {
        return QString::fromStdString(tree_.Dev(tty)) + "（" + driver + "）";
    }

    AsideEnvironment environment_;
    DeviceTree tree_;
    ScriptedChooser chooser_;
    RecordingBoxes boxes_;
};

TEST_F(PortDevices, ChoosingADeviceBindsTheNumberAndTheNextWindowShowsItStillBound) {
    tree_.PlugFtdi("ttyUSB0", kFtdiSerial);
    {
        const auto window = Open();
        const QString dev = QString::fromStdString(tree_.Dev(""));
        EXPECT_EQ(Items(*window),
                  (QStringList{"串口 1：" + dev + "/ttyS0 — serial8250",
                               dev + "/ttyUSB0 — FTDI FT232R USB UART (A50285BI)"}));
        // Port 1 opens the first 8250 port by default; port 3 its third, which is absent.
        EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyS0", "serial8250"));
        Find<QLineEdit>(window.get(), 1006)->setText("3");
        EXPECT_EQ(Box(*window)->ShownText(), "未连接");

        Choose(*window, 1);
        EXPECT_EQ(Bound(3), tree_.ById(kFtdiSerial));  // the by-id name, not ttyUSB0
        EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyUSB0", "ftdi_sio"));
        EXPECT_EQ(Find<QLineEdit>(window.get(), 1006)->text(), "3");  // the number stays
        EXPECT_EQ(window->ReadLinkSettings().port, "3");
        Find<QLineEdit>(window.get(), 1006)->setText("1");  // other numbers keep theirs
        EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyS0", "serial8250"));
        Find<QLineEdit>(window.get(), 1006)->setText("3");
    }
    const auto window = Open();
    EXPECT_EQ(Find<QLineEdit>(window.get(), 1006)->text(), "3");
    EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyUSB0", "ftdi_sio"));
    EXPECT_EQ(Box(*window)->currentIndex(), 1);  // the list opens at it
    EXPECT_TRUE(boxes_.shown.isEmpty()) << boxes_.shown.join("\n").toStdString();
}

TEST_F(PortDevices, AdaptersPluggedInAndOutShowUpAndTheBindingFollowsItsAdapter) {
    const auto window = Open("2");
    const QString dev = QString::fromStdString(tree_.Dev(""));
    EXPECT_EQ(Items(*window), QStringList{"串口 1：" + dev + "/ttyS0 — serial8250"});

    tree_.PlugFtdi("ttyUSB0", kFtdiSerial);
    ASSERT_TRUE(ProcessUntil([&] { return Box(*window)->count() == 2; }, 20000));
    EXPECT_EQ(Items(*window)[1], dev + "/ttyUSB0 — FTDI FT232R USB UART (A50285BI)");
    Choose(*window, 1);
    EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyUSB0", "ftdi_sio"));
    EXPECT_EQ(Items(*window)[1], "串口 2：" + dev + "/ttyUSB0 — FTDI FT232R USB UART (A50285BI)");

    tree_.Unplug("ttyUSB0", kFtdiSerial);
    ASSERT_TRUE(ProcessUntil([&] { return Box(*window)->count() == 1; }, 20000));
    EXPECT_EQ(Box(*window)->ShownText(), "未连接");
    EXPECT_EQ(Bound(2), tree_.ById(kFtdiSerial));

    // Back on another socket, the kernel numbers it anew; the number still opens it.
    tree_.PlugFtdi("ttyUSB1", kFtdiSerial);
    ASSERT_TRUE(ProcessUntil([&] { return Box(*window)->count() == 2; }, 20000));
    EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyUSB1", "ftdi_sio"));
}

TEST_F(PortDevices, WhatTheEnvironmentOrTheMapFileNamesWinsOverTheBinding) {
    tree_.PlugFtdi("ttyUSB0", kFtdiSerial);
    std::string error;
    ASSERT_TRUE(trelkon::WritePortBinding(3, tree_.ById(kFtdiSerial), &error)) << error;
    testsupport::ScratchFolder maps;
    struct Case {
        const char* what;
        std::function<void()> name;  // names port 3's device by hand
        QString shown;
        const char* told;  // after a device is chosen; nullptr: nothing
    };
    for (const Case& c : std::vector<Case>{
             {"the binding", [] {}, Shown("ttyUSB0", "ftdi_sio"), nullptr},
             {"VKTM_COM3", [&] { setenv("VKTM_COM3", tree_.Dev("ttyS0").c_str(), 1); },
              Shown("ttyS0", "serial8250"), "VKTM_COM3 环境变量"},
             {"VKTM_SERIAL_MAP",
              [&] {
                  const std::string line = "3=" + tree_.Dev("ttyS0") + "\n";
                  setenv("VKTM_SERIAL_MAP",
                         maps.Write("ports.map", Bytes(line.begin(), line.end())).c_str(), 1);
              },
              Shown("ttyS0", "serial8250"), "VKTM_SERIAL_MAP 文件"},
             {"VKTM_COM3 of an absent device",
              [&] { setenv("VKTM_COM3", tree_.Dev("ttyUSB7").c_str(), 1); }, "未连接",
              "VKTM_COM3 环境变量"},
         }) {
        unsetenv("VKTM_COM3");
        unsetenv("VKTM_SERIAL_MAP");
        c.name();
        const auto window = Open("3");
        EXPECT_EQ(Box(*window)->ShownText(), c.shown) << c.what;
        // Choosing the 8250 port: the binding changes, what opens does not.
        boxes_.shown.clear();
        Choose(*window, 0);
        EXPECT_EQ(Bound(3), tree_.Dev("ttyS0")) << c.what;
        if (c.told) {
            EXPECT_EQ(Box(*window)->ShownText(), c.shown) << c.what;
            ASSERT_EQ(boxes_.shown.size(), 1) << c.what;
            EXPECT_TRUE(boxes_.shown[0].contains(QString::fromUtf8(c.told))) << c.what;
        } else {
            EXPECT_EQ(Box(*window)->ShownText(), Shown("ttyS0", "serial8250")) << c.what;
            EXPECT_TRUE(boxes_.shown.isEmpty()) << c.what;
        }
        ASSERT_TRUE(trelkon::WritePortBinding(3, tree_.ById(kFtdiSerial), &error)) << error;
    }
}

TEST_F(PortDevices, ASimulatorsPseudoTerminalIsFreeUntilAnotherProgramOpensIt) {
    // The simulator has the master and keeps the slave open.
    const PtyEndpoint sim(std::make_shared<Line>(LineConfig{{1}}));
    const QString pty = QString::fromStdString(sim.SlavePath());
    setenv("VKTM_COM4", sim.SlavePath().c_str(), 1);
    const QString item = "串口 4：" + pty + " — pty";
    const auto row = [&](CTestDlg& window) {
        return static_cast<int>(Items(window).indexOf(
            QRegularExpression("^" + QRegularExpression::escape(item) + "(（使用中）)?$")));
    };
    {
        const auto window = Open("4");
        const int r = row(*window);
        ASSERT_GE(r, 0) << Items(*window).join('\n').toStdString();
        EXPECT_EQ(Items(*window)[r], item);
        EXPECT_EQ(Box(*window)->itemData(r, Qt::ToolTipRole).toString(), "当前串口号 4");
        EXPECT_EQ(Box(*window)->ShownText(), pty + "（pty）");
    }

    QProcess other;
    other.setStandardInputFile(pty);
    other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(other.waitForStarted(10000));
    const auto window = Open("4");
    const int r = row(*window);
    ASSERT_GE(r, 0) << Items(*window).join('\n').toStdString();
    EXPECT_EQ(Items(*window)[r], item + "（使用中）");
    EXPECT_EQ(
        Box(*window)->itemData(r, Qt::ToolTipRole).toString(),
        QStringLiteral("当前串口号 4\n正被另一个程序使用（进程 %1 sleep）").arg(other.processId()));
    other.kill();
    other.waitForFinished(10000);
}

}  // namespace
}  // namespace uitest
