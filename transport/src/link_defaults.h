// The rate a link runs at before its owner sets one.
#pragma once

namespace trelkon {

inline constexpr long kDefaultBaud = 19200;

}  // namespace trelkon
