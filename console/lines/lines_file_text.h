// Lines back in the lines file's own form: what ReadLinesFile reads as the same lines.
#pragma once

#include <string>
#include <vector>

#include "lines_file.h"

// LINK as a row spells it, every port and rate written out: "tcp://10.0.0.5:1001",
// "serial:3@9600,echo=on", "rfc2217://host:2217", "serial:2,manager=1000,equipment-port=2".
std::string LinkText(const LineSpec& line);

// "NAME LINK ADDRESSES" of one line, without a line end; addresses in their order, consecutive
// runs as ranges ("1-12,15").
std::string LineRowText(const LineSpec& line);

// LineRowText per line, in the order given, each ending in a line feed. Comments and blank rows
// of the file the lines came from are not kept (LinesDocument keeps them).
std::string LinesFileText(const std::vector<LineSpec>& lines);
