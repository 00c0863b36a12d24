#include "trelkon/port_resolution.h"

#include <cstdlib>
#include <utility>

#include "number_lines.h"
#include "small_file.h"
#include "trelkon/port_bindings.h"
#include "trelkon/process_ports.h"

namespace trelkon {
namespace {

// The map file read once: the first line for each number, and the first line that is not
// "N=DEVICE", named with its number. A file that cannot be read is the problem: the numbers
// it names would otherwise open their default devices.
void ScanMap(const std::string& file, std::map<long, std::string>* map, std::string* problem) {
    const SmallFile read = ReadSmallFile(file);
    if (!read.problem.empty()) {
        *problem = "VKTM_SERIAL_MAP " + file + " " + read.problem;
        return;
    }
    int number = 0;
    for (const std::string& line : SplitLines(read.bytes)) {
        ++number;
        const std::string text = Trim(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        const NumberLine entry = ParseNumberLine(text);
        if (!entry.valid && problem->empty()) {
            *problem = "VKTM_SERIAL_MAP " + file + " line " + std::to_string(number) +
                       " is not N=DEVICE: " + ShownLine(text);
        } else if (entry.valid) {
            map->emplace(entry.number, entry.path);  // the first line for a number counts
        }
    }
}

}  // namespace

PortResolver::PortResolver(const SystemRoots& roots) : roots_(roots) {
    if (const char* file = std::getenv("VKTM_SERIAL_MAP"); file != nullptr && *file != '\0')
        ScanMap(file, &map_, &problem_);
    std::string bindingsProblem;
    bindings_ = ReadPortBindings(&bindingsProblem);
    if (problem_.empty())
        problem_ = std::move(bindingsProblem);
}

PortDevice PortResolver::Resolve(long n) const {
    PortDevice device;
    device.problem = problem_;
    const std::string variable = "VKTM_COM" + std::to_string(n);
    if (std::optional<std::string> bound = ProcessPort(n)) {
        device.path = std::move(*bound);
        device.source = PortSource::Process;
    } else if (const char* path = std::getenv(variable.c_str()); path != nullptr && *path != '\0') {
        device.path = path;
        device.source = PortSource::Environment;
    } else if (const auto m = map_.find(n); m != map_.end()) {
        device.path = m->second;
        device.source = PortSource::MapFile;
    } else if (const auto b = bindings_.find(n); b != bindings_.end()) {
        device.path = b->second;
        device.source = PortSource::Binding;
    } else if (n >= 1) {
        device.path = roots_.dev + "/ttyS" + std::to_string(n - 1);
        device.source = PortSource::Default;
    }
    return device;
}

PortDevice ResolvePortDevice(long n, const SystemRoots& roots) {
    return PortResolver(roots).Resolve(n);
}

}  // namespace trelkon
