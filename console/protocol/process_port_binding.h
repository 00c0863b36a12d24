// The console's end of the link library's process port table (trelkon/process_port_binding.h):
// a port number opens a device in this process without touching the environment.
#pragma once

#include <string>

// Port `port` opens `path` in this process's links from now on; an empty path removes the
// binding. False when the link library or its entry point cannot be found, or the number is
// no port's (1 to 255).
bool BindPortForProcess(int port, const std::string& path);
