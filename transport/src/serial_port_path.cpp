// Which device a port number opens; users map numbers to devices without a code change.
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include "serial_port.h"

namespace trelkon {
namespace {

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

struct MapLine {
    bool valid = false;
    long number = 0;
    std::string device;
};

// One "n=/dev/..." line with its comment and blanks removed; empty text is valid, no entry.
MapLine ParseMapLine(const std::string& text) {
    MapLine m;
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        return m;
    const std::string key = Trim(text.substr(0, equals));
    char* end = nullptr;
    m.number = std::strtol(key.c_str(), &end, 10);
    m.device = Trim(text.substr(equals + 1));
    m.valid = !key.empty() && *end == '\0' && !m.device.empty();
    return m;
}

std::string Uncommented(const std::string& line) {
    return Trim(line.substr(0, line.find('#')));
}

// The map file read once: the device of port n (the first line for n; empty when none is
// given) and the first line that is not "n=DEVICE", named with its number.
struct MapScan {
    std::string device;
    std::string problem;
};

MapScan ScanMap(const char* file, long n) {
    MapScan scan;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Uncommented(line);
        if (text.empty())
            continue;
        const MapLine m = ParseMapLine(text);
        if (!m.valid && scan.problem.empty()) {
            scan.problem = "VKTM_SERIAL_MAP " + std::string(file) + " line " +
                           std::to_string(number) + " is not N=DEVICE: " + text;
        } else if (m.valid && m.number == n && scan.device.empty()) {
            scan.device = m.device;
        }
    }
    return scan;
}

}  // namespace

SerialPort::PortDevice SerialPort::DeviceForPort(long n) {
    PortDevice result;
    MapScan map;
    if (const char* file = std::getenv("VKTM_SERIAL_MAP"); file != nullptr && *file != '\0')
        map = ScanMap(file, n);
    result.map_problem = std::move(map.problem);
    const std::string variable = "VKTM_COM" + std::to_string(n);
    if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
        result.path = path;
    } else if (!map.device.empty()) {
        result.path = std::move(map.device);
    } else if (n >= 1) {
        result.path = "/dev/ttyS" + std::to_string(n - 1);
    }
    return result;
}

std::string SerialPort::DevicePathForPort(long n) {
    return DeviceForPort(n).path;
}

}  // namespace trelkon
