// The ninth bit of a byte on the terminals' line, which the parity setting produces.
#pragma once

namespace trelkon {

enum class Parity {
    Mark,   // ninth bit 1: address bytes
    Space,  // ninth bit 0: frame bytes
};

}  // namespace trelkon
