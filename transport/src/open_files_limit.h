// What to say when a socket or a device cannot be opened because too many files are open:
// with hundreds of lines a run meets the limit long before anything is wrong with a line.
#pragma once

#include <string>

namespace trelkon {

// The text for EMFILE (this process) or ENFILE (the whole system); empty for other errors.
std::string OpenFilesLimitText(int error);

}  // namespace trelkon
