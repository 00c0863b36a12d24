/*
 * Fills in the description of serial ports that have neither manufacturer nor product, using the
 * udev hardware database. DatabaseName finds the tty device by the last component of its path and
 * joins its vendor and model names. Nothing changes when udev is not running, when no context can
 * be made, or when the build has no libudev.
 */
#include "port_udev_names.h"

#ifdef VKTM_HAVE_UDEV

#include <libudev.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

std::string Property(udev_device* device, const char* name) {
    const char* value = udev_device_get_property_value(device, name);
    return value ? value : "";
}

// "VENDOR MODEL" as the database knows them; empty when it knows neither.
std::string DatabaseName(udev* context, const std::string& path) {
    // "/dev/ttyUSB0" gives the sysname "ttyUSB0". A path with no '/' gives npos + 1, which is 0,
    // so the whole path is used.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::unique_ptr<udev_device, udev_device* (*)(udev_device*)> device(
        udev_device_new_from_subsystem_sysname(context, "tty", name.c_str()), udev_device_unref);
    if (!device)
        return {};
    const std::string vendor = Property(device.get(), "ID_VENDOR_FROM_DATABASE");
    const std::string model = Property(device.get(), "ID_MODEL_FROM_DATABASE");
    // When one name is missing the other stands alone. When both are missing the result is empty,
    // and the port keeps the description it had.
    if (vendor.empty() || model.empty())
        return vendor + model;
    return vendor + " " + model;
}

}  // namespace

void AddUdevNames(std::vector<trelkon::SerialPortInfo>& ports) {
    // Without a running udev its database is stale or absent.
    if (::access("/run/udev/control", F_OK) != 0)
        return;
    const std::unique_ptr<udev, udev* (*)(udev*)> context(udev_new(), udev_unref);
    if (!context)
        return;
    for (auto& port : ports) {
        // pty devices, and ports already named from USB strings, are left as they are.
        if (port.driver == "pty" || !port.manufacturer.empty() || !port.product.empty())
            continue;
        if (std::string name = DatabaseName(context.get(), port.path); !name.empty()) {
            // The serial goes after the name in parentheses: the name "A B" with serial "123"
            // becomes "A B (123)".
            if (!port.serial.empty())
                name += " (" + port.serial + ")";
            port.description = std::move(name);
        }
    }
}

#else

// Built without libudev: the names read from sysfs stand.
void AddUdevNames(std::vector<trelkon::SerialPortInfo>&) {}

#endif
