// The simulator's seed-records file: any text is records or one error naming its line.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "sim/records_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        vktm::sim::ParseRecords(in);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).rfind("records line ", 0) != 0)
            __builtin_trap();
    }
    return 0;
}
