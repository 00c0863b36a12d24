// Port numbers bound to a device for this process alone, consulted before the environment.
// A console that runs several lines at once names a line's device by a number it binds here:
// the environment is not safe to change while other threads may read it, and a variable
// would reach every link of the process, and its children.
#pragma once

#include <optional>
#include <string>

namespace trelkon {

// Port `n` opens `path` in this process from now on; an empty path removes the binding.
// From any thread.
void BindProcessPort(long n, const std::string& path);

// The device bound to `n` in this process, if any.
std::optional<std::string> ProcessPort(long n);

}  // namespace trelkon
