// What a run of `trades --format json` wrote, read back.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace clitest {

// The serial numbers of the trade rows of JSON Lines output, in order.
inline std::vector<int64_t> TradeSerials(const std::string& out) {
    std::vector<int64_t> serials;
    std::istringstream rows(out);
    for (std::string row; std::getline(rows, row);) {
        const nlohmann::json j = nlohmann::json::parse(row);
        if (j.at("kind") == "trade")
            serials.push_back(j.at("serial").get<int64_t>());
    }
    return serials;
}

}  // namespace clitest
