// The library's export of the process's port table (trelkon/process_port_binding.h).
#include "trelkon/process_port_binding.h"

#include "trelkon/process_ports.h"

extern "C" __attribute__((visibility("default"))) int TrelkonBindPortForProcess(int port,
                                                                                const char* path) {
    if (port < 1 || port > 255)
        return 0;
    trelkon::BindProcessPort(port, path ? path : "");
    return 1;
}
