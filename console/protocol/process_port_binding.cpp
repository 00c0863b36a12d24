/*
 * Passes a port binding to the link library's entry point. The entry point is looked up once per
 * process, and a failed lookup is not tried again.
 */
#include "process_port_binding.h"

#include "link_library_entry.h"
#include "trelkon/process_port_binding.h"

bool BindPortForProcess(int port, const std::string& path) {
    static const auto bind = reinterpret_cast<TrelkonBindPortForProcessFn>(
        LinkLibraryEntry(TRELKON_BIND_PORT_FOR_PROCESS));
    return bind && bind(port, path.c_str()) != 0;
}
