#pragma once

#include <termios.h>

#include <optional>

namespace vktm::sim {

// The termios speed code for a rate in baud; none for a rate termios has no code for.
std::optional<speed_t> SpeedCode(int baud);
// The rate in baud of a termios speed code (B0: 0); -1 for an unknown code.
int BaudOf(speed_t code);

}  // namespace vktm::sim
