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

// The device of port n in a map file of "n=/dev/..." lines; empty when none is given.
std::string FromMapFile(const char* file, long n) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line.substr(0, line.find('#')));
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = Trim(line.substr(0, equals));
        char* end = nullptr;
        const long number = std::strtol(key.c_str(), &end, 10);
        if (key.empty() || *end != '\0' || number != n)
            continue;
        return Trim(line.substr(equals + 1));
    }
    return {};
}

}  // namespace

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
