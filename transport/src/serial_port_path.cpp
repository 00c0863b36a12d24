// Which device a port number opens: the rule lives with the port listing (trelkon_ports).
#include <utility>

#include "serial_port.h"
#include "trelkon/port_resolution.h"

namespace trelkon {

SerialPort::PortDevice SerialPort::DeviceForPort(long n) {
    trelkon::PortDevice resolved = ResolvePortDevice(n);  // not SerialPort::PortDevice
    return {std::move(resolved.path), std::move(resolved.problem)};
}

std::string SerialPort::DevicePathForPort(long n) {
    return DeviceForPort(n).path;
}

}  // namespace trelkon
