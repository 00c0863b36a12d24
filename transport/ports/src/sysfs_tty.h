// Reading a tty's device out of sysfs: plain files and links, no udev.
#pragma once

#include <string>

#include "trelkon/system_roots.h"

namespace trelkon {

// The first line of a sysfs attribute without its blanks; empty when it cannot be read.
std::string ReadAttribute(const std::string& file);
// The path with every link resolved; empty when some part of it does not exist.
std::string RealPath(const std::string& path);
std::string BaseName(const std::string& path);
std::string Parent(const std::string& path);

// The device folder behind <sys>/class/tty/NAME (its `device` link resolved); empty for a
// tty with no device (a virtual console, ptmx).
std::string TtyDeviceFolder(const SystemRoots& roots, const std::string& name);
// Whether the serial core found a UART behind a legacy 8250 node: its `type` attribute reads
// 0 (PORT_UNKNOWN) when none answered. A tty without the attribute (USB) has one.
bool HasUart(const SystemRoots& roots, const std::string& name);
// The driver of a tty's device. Since Linux 6.5 the serial core puts its own port and
// controller devices (bus serial-base, drivers "port" and "ctrl") between the tty and the
// hardware; the driver that names the hardware is the one above them.
std::string DeviceDriver(const std::string& deviceFolder);
// The USB device above a tty's interface (the first folder upwards with idVendor), within
// <sys>/devices; empty when the tty is not on USB.
std::string UsbDeviceFolder(const std::string& deviceFolder, const SystemRoots& roots);

// A Unix 98 pseudo-terminal's slave side (/dev/pts/N), by its device number.
bool IsPseudoTerminal(const std::string& path);

}  // namespace trelkon
