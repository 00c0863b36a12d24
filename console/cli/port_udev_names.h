// Names of adapters that carry no USB strings, from the udev database (its hardware
// database of vendor and model names) while udev runs; nothing changes without it.
#pragma once

#include <vector>

#include "trelkon/serial_ports.h"

void AddUdevNames(std::vector<trelkon::SerialPortInfo>& ports);
