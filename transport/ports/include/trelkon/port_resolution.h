// Which device a port number opens. One home for the rule, so the link, the listing and the
// window all agree.
#pragma once

#include <map>
#include <string>

#include "trelkon/system_roots.h"

namespace trelkon {

// Where a port number's device came from, in order of precedence.
enum class PortSource {
    Process,      // bound in this process alone (trelkon/process_ports.h)
    Environment,  // VKTM_COM<N>, e.g. VKTM_COM1=/dev/ttyUSB0
    MapFile,      // a line "N=/dev/..." in the file named by VKTM_SERIAL_MAP
    Binding,      // the user's binding (trelkon/port_bindings.h)
    Default,      // <dev>/ttyS<N-1> for N >= 1
    None,         // no device: a number below 1 that nothing names
};

struct PortDevice {
    std::string path;
    // What is wrong with the files that name devices, in one line: the VKTM_SERIAL_MAP file
    // cannot be read ("VKTM_SERIAL_MAP FILE is a pipe, not a regular file", "... cannot be
    // read: REASON" when missing), or its first line that is not "N=DEVICE" ("VKTM_SERIAL_MAP
    // FILE line L is not N=DEVICE: TEXT", TEXT cut at 80 bytes); else the bindings file is
    // there but cannot be read. Empty when there is none. A link refuses to open any port
    // while there is one: the numbers would otherwise quietly open their default devices.
    std::string problem;
    PortSource source = PortSource::None;
};

// The sources read once, for resolving many numbers (a listing resolves 1 to 255).
class PortResolver {
  public:
    explicit PortResolver(const SystemRoots& roots = {});
    // In the map file '#' starts a comment and the first line for N counts.
    PortDevice Resolve(long n) const;
    // PortDevice::problem, for saying it once before resolving many numbers.
    const std::string& problem() const { return problem_; }

  private:
    SystemRoots roots_;
    std::map<long, std::string> map_;
    std::string problem_;
    std::map<long, std::string> bindings_;
};

PortDevice ResolvePortDevice(long n, const SystemRoots& roots = {});

}  // namespace trelkon
