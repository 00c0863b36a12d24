// Where the kernel's device tree and the device nodes are; tests point these at a tree of
// their own.
#pragma once

#include <string>

namespace trelkon {

struct SystemRoots {
    std::string sys = "/sys";
    std::string dev = "/dev";
};

}  // namespace trelkon
