// The serial devices of this computer and how users name them: what each one is (driver,
// USB strings, stable by-id path), which port number opens it, whether this user may open it
// and who holds it. Read from sysfs and /dev alone (no udev needed), fast enough to list on
// every look.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "trelkon/port_bindings.h"
#include "trelkon/port_holder.h"
#include "trelkon/port_permission.h"
#include "trelkon/port_resolution.h"
#include "trelkon/system_roots.h"

namespace trelkon {

struct SerialPortInfo {
    std::string path;        // /dev/ttyUSB0
    std::string stablePath;  // the <dev>/serial/by-id link naming it, else empty
    std::string driver;      // ftdi_sio, cp210x, serial8250, pty ...; empty when unknown
    std::string usbId;       // "0403:6001", else empty
    std::string manufacturer, product, serial;  // USB strings, else empty
    // "FTDI FT232R USB UART (A50285BI)"; the driver name when nothing better is known.
    std::string description;
    std::optional<long> port;  // the lowest port number (1 to 255) that opens this device now
    bool accessible = true;    // this user may open it for reading and writing
    // When not: the group to join (or to log in again for) when that would let this user in,
    // else empty; what would help, in short ("join group dialout", "root:root 0600, ask an
    // administrator") and as PortPermissionHint's line. All empty when the device has no
    // node to open at all.
    std::string joinGroup;
    std::string accessNote;
    std::string accessHint;
    std::optional<PortHolder> holder;  // a program that holds it (its lock, else an open fd)
};

// Every tty of <sys>/class/tty with a device behind it, less the legacy 8250 nodes that have
// no UART (their type reads 0, "unknown"), plus each pseudo-terminal a port number names; in
// natural order of their paths.
std::vector<SerialPortInfo> ListSerialPorts(const SystemRoots& roots = {});

// "/dev/ttyUSB0 — FTDI FT232R USB UART (A50285BI)"; the path alone without a description.
std::string PortDisplayText(const SerialPortInfo& port);

// The driver of a device node (any name of it: a by-id link too), "pty" for a
// pseudo-terminal; empty when unknown.
std::string PortDriver(const std::string& devicePath, const SystemRoots& roots = {});
// The <dev>/serial/by-id link that names the node, else empty.
std::string PortStablePath(const std::string& devicePath, const SystemRoots& roots = {});

// "串口 1 即 /dev/ttyS0（serial8250）"; without the parenthesis when the driver is unknown.
std::string PortNamingText(long port, const std::string& devicePath, const std::string& driver);

}  // namespace trelkon
