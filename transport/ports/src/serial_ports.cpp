/*
 * Lists the machine's serial lines: names under sysfs's tty class that have a device folder and a
 * UART, and pseudo-terminals that some port number 1 to 255 resolves to. Each entry gets its
 * driver, USB strings, by-id link, the lowest port number that opens it, a description, an access
 * check with advice and the process that holds it. These sources are matched by the node RealPath
 * resolves each path to. Smaller helpers give the driver or by-id link for one path and format a
 * port number's device for messages.
 */
#include "trelkon/serial_ports.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <memory>
#include <set>

#include "sysfs_tty.h"

namespace trelkon {
namespace {

constexpr long kFirstPort = 1;
constexpr long kLastPort = 255;

// Hidden entries are skipped and a folder that cannot be opened gives no names; the sort makes
// StableLinks keep the first link in name order.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] != '.')
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ttyS2 before ttyS10: runs of digits compare as numbers.
bool NaturalLess(const std::string& a, const std::string& b) {
    // For "ttyS2" against "ttyS10", "ttyS" matches one character at a time, then the digit runs
    // "2" and "10" compare as numbers, so ttyS2 comes first.
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) &&
            std::isdigit(static_cast<unsigned char>(b[j]))) {
            const size_t ei = a.find_first_not_of("0123456789", i);
            const size_t ej = b.find_first_not_of("0123456789", j);
            const std::string na = a.substr(i, ei - i);
            const std::string nb = b.substr(j, ej - j);
            const auto digits = [](const std::string& n) {
                const auto first = n.find_first_not_of('0');
                return first == std::string::npos ? std::string() : n.substr(first);
            };
            const std::string da = digits(na);
            const std::string db = digits(nb);
            // With leading zeros removed, a longer run of digits is the larger number, and runs of
            // equal length compare as text, which for digits is numeric order; "007" and "7" are
            // equal.
            if (da.size() != db.size())
                return da.size() < db.size();
            if (da != db)
                return da < db;
            i = ei == std::string::npos ? a.size() : ei;
            j = ej == std::string::npos ? b.size() : ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // A name that runs out first sorts first; names that differ only in leading zeros give false
    // both ways.
    return a.size() - i < b.size() - j;
}

// Each by-id link's node (resolved) with the link; the first link in name order wins.
std::map<std::string, std::string> StableLinks(const SystemRoots& roots) {
    std::map<std::string, std::string> links;
    const std::string folder = roots.dev + "/serial/by-id";
    for (const std::string& name : FolderEntries(folder)) {
        const std::string link = folder + "/" + name;
        if (const std::string node = RealPath(link); !node.empty())
            links.emplace(node, link);
    }
    return links;
}

// Each resolved node a port number opens, with the lowest such number.
std::map<std::string, long> NumberedNodes(const SystemRoots& roots) {
    std::map<std::string, long> nodes;
    // One resolver reads the map and binding files once for all 255 numbers.
    const PortResolver resolver(roots);
    std::map<std::string, std::string> resolved;  // the same path is resolved once
    for (long n = kFirstPort; n <= kLastPort; ++n) {
        const std::string path = resolver.Resolve(n).path;
        if (path.empty())
            continue;
        auto [it, fresh] = resolved.emplace(path, std::string());
        if (fresh)
            it->second = RealPath(path);
        if (!it->second.empty())
            nodes.emplace(it->second, n);  // the lowest number stays
    }
    return nodes;
}

// For manufacturer "Acme" and product "USB Serial" the text is "Acme USB Serial"; a product that
// already starts with "Acme" stays as it is, and a serial adds " (serial)".
std::string Description(const SerialPortInfo& port) {
    std::string text = port.product;
    // Many adapters repeat their maker in the product string.
    if (!port.manufacturer.empty() && text.rfind(port.manufacturer, 0) != 0)
        text = text.empty() ? port.manufacturer : port.manufacturer + " " + text;
    // With neither product nor manufacturer, the driver name is the whole description and the
    // serial is not shown.
    if (text.empty())
        return port.driver;
    if (!port.serial.empty())
        text += " (" + port.serial + ")";
    return text;
}

void ReadUsbStrings(const std::string& deviceFolder, const SystemRoots& roots,
                    SerialPortInfo* port) {
    // A port that is not on USB keeps its strings empty, and usbId is set only when both ids are
    // read.
    const std::string usb = UsbDeviceFolder(deviceFolder, roots);
    if (usb.empty())
        return;
    const std::string vendor = ReadAttribute(usb + "/idVendor");
    const std::string product = ReadAttribute(usb + "/idProduct");
    if (!vendor.empty() && !product.empty())
        port->usbId = vendor + ":" + product;
    port->manufacturer = ReadAttribute(usb + "/manufacturer");
    port->product = ReadAttribute(usb + "/product");
    port->serial = ReadAttribute(usb + "/serial");
}

// May this user open it for reading and writing; when not, what would let them.
void CheckAccess(SerialPortInfo* port) {
    // Only a permission error gets advice; other failures, such as a missing node, leave the port
    // inaccessible with no hint.
    if (::access(port->path.c_str(), R_OK | W_OK) == 0)
        return;
    port->accessible = false;
    if (errno == EACCES || errno == EPERM) {
        PermissionAdvice advice = AdvisePortPermission(port->path);
        port->joinGroup = std::move(advice.group);
        port->accessHint = std::move(advice.hint);
        port->accessNote = std::move(advice.note);
    }
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const SystemRoots& roots) {
    const std::map<std::string, std::string> stable = StableLinks(roots);
    const std::map<std::string, long> numbered = NumberedNodes(roots);
    std::vector<SerialPortInfo> ports;
    std::set<std::string> listed;  // resolved nodes
    for (const std::string& name : FolderEntries(roots.sys + "/class/tty")) {
        const std::string device = TtyDeviceFolder(roots, name);
        if (device.empty() || !HasUart(roots, name))
            continue;
        SerialPortInfo port;
        port.path = roots.dev + "/" + name;
        port.driver = DeviceDriver(device);
        ReadUsbStrings(device, roots, &port);
        // Resolved nodes are kept so that the pseudo-terminal pass does not add a node already
        // listed under another name.
        listed.insert(RealPath(port.path));
        ports.push_back(std::move(port));
    }
    // A pseudo-terminal has no device in sysfs; one that a port number opens is a line.
    for (const auto& numberedNode : numbered) {
        const std::string& node = numberedNode.first;
        // numbered is keyed by resolved node, so each pseudo-terminal is added at most once.
        if (!listed.count(node) && IsPseudoTerminal(node)) {
            SerialPortInfo port;
            port.path = node;
            port.driver = "pty";
            listed.insert(node);
            ports.push_back(std::move(port));
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return NaturalLess(a.path, b.path); });
    // The paths are gathered in sorted order, so holders[i] below belongs to ports[i].
    std::vector<std::string> paths;
    for (SerialPortInfo& port : ports) {
        // The by-id link and port number are matched by resolved node, so a by-id link finds its
        // ttyUSB entry although their names differ.
        const std::string node = RealPath(port.path);
        if (const auto s = stable.find(node); s != stable.end())
            port.stablePath = s->second;
        if (const auto n = numbered.find(node); n != numbered.end())
            port.port = n->second;
        port.description = Description(port);
        CheckAccess(&port);
        paths.push_back(port.path);
    }
    const std::vector<std::optional<PortHolder>> holders = FindPortHolders(paths);
    for (size_t i = 0; i < ports.size(); ++i)
        ports[i].holder = holders[i];
    return ports;
}

std::string PortDisplayText(const SerialPortInfo& port) {
    return port.description.empty() ? port.path : port.path + " — " + port.description;
}

// A pseudo-terminal answers "pty" without sysfs; otherwise the resolved node's base name, such as
// ttyUSB0 for a by-id link, leads to the sysfs device and its driver.
std::string PortDriver(const std::string& devicePath, const SystemRoots& roots) {
    const std::string node = RealPath(devicePath);
    if (node.empty())
        return {};
    if (IsPseudoTerminal(node))
        return "pty";
    const std::string device = TtyDeviceFolder(roots, BaseName(node));
    return device.empty() ? std::string() : DeviceDriver(device);
}

std::string PortStablePath(const std::string& devicePath, const SystemRoots& roots) {
    const std::string node = RealPath(devicePath);
    if (node.empty())
        return {};
    const std::map<std::string, std::string> links = StableLinks(roots);
    const auto it = links.find(node);
    return it == links.end() ? std::string() : it->second;
}

// Gives, for example, "串口 3 即 /dev/pts/4（pty）"; without a driver the bracketed part is left off.
std::string PortNamingText(long port, const std::string& devicePath, const std::string& driver) {
    std::string text = "串口 " + std::to_string(port) + " 即 " + devicePath;
    if (!driver.empty())
        text += "（" + driver + "）";
    return text;
}

}  // namespace trelkon
