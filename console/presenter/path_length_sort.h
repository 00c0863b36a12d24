// Orders file paths longest first, the way the voice file list has always been ordered (paths of
// equal length keep the order this partition sort leaves them in).
#pragma once

#include <span>
#include <string>

void SortByPathLength(std::span<std::string> paths);
