// A lines file: any text either becomes lines that name a link and at least one address
// each, or a refusal naming its row.
#include <arpa/inet.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>

#include "lines_file.h"

namespace {

// Host names stay off the network: only addresses written as numbers are known.
std::string NumericHost(const std::string& host) {
    in_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ? host : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        for (const LineSpec& line : ReadLinesFile(in, 1001, NumericHost)) {
            if (line.name.empty() || line.addresses.empty() || line.row < 1)
                __builtin_trap();
            for (int a : line.addresses)
                if (a < 0 || a > 255)
                    __builtin_trap();
        }
    } catch (const LinesFileError&) {
    }
    return 0;
}
