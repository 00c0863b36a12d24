// The window's bindings of port numbers to devices, per user: port 2 stays "the FTDI
// adapter" (its stable by-id path) however the kernel numbers the adapters after a replug.
#pragma once

#include <map>
#include <string>

namespace trelkon {

// $XDG_CONFIG_HOME/vktm/ports.map (default ~/.config/vktm/ports.map), lines "N=PATH" with N
// 1 to 255; lines starting with '#' are comments. Empty when no home folder is known.
std::string PortBindingFile();
// The bindings in that file; a missing file or a line of another form binds nothing. A file
// that is there but is no regular file of at most 1 MB, or cannot be read, binds nothing
// either and sets `problem` ("the port bindings file FILE is a pipe, not a regular file").
std::map<long, std::string> ReadPortBindings(std::string* problem = nullptr);
// Binds `port` (1 to 255) to `path`, replacing its binding; an empty `path` removes it. The
// other lines stay as they are; a file that cannot be read is left alone. The file is written
// beside itself and renamed over, so a reader sees the old or the new file, never half of one.
// False with `error` set on failure.
bool WritePortBinding(long port, const std::string& path, std::string* error);

}  // namespace trelkon
