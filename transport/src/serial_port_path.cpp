// Which device a port number opens; users map numbers to devices without a code change.
#include <cstdlib>
#include <fstream>
#include <string>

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

// The device of port n in a map file of "n=/dev/..." lines; empty when none is given.
std::string FromMapFile(const char* file, long n) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const MapLine m = ParseMapLine(Uncommented(line));
        if (m.valid && m.number == n)
            return m.device;
    }
    return {};
}

}  // namespace

std::string SerialPort::SerialMapProblem() {
    const char* file = std::getenv("VKTM_SERIAL_MAP");
    if (file == nullptr || *file == '\0')
        return {};
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = Uncommented(line);
        if (!text.empty() && !ParseMapLine(text).valid)
            return "VKTM_SERIAL_MAP " + std::string(file) + " line " + std::to_string(number) +
                   " is not N=DEVICE: " + text;
    }
    return {};
}

std::string SerialPort::DevicePathForPort(long n) {
    const std::string variable = "VKTM_COM" + std::to_string(n);
    if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
        return path;
    }
    if (const char* file = std::getenv("VKTM_SERIAL_MAP"); file != nullptr && *file != '\0') {
        std::string path = FromMapFile(file, n);
        if (!path.empty())
            return path;
    }
    if (n < 1)
        return {};
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace trelkon
