// The text of the last database failure, one per process; the flows show it when a wrapper
// operation returns false.
#pragma once

#include <string>

namespace LastError {

void Set(const std::string& text, int level);
std::string Text();
int Level();

}  // namespace LastError
