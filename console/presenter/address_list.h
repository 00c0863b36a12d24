// Terminal addresses as the operator and the lines file write them: "1-12,15", numbers and
// ranges.
#pragma once

#include <string>
#include <vector>

// "1-12,15": numbers 0 to 255 and ranges, in the order given, each once. Throws
// std::invalid_argument.
std::vector<int> ParseAddressList(const std::string& text);
// "1-12,15": runs of consecutive addresses as ranges; what ParseAddressList reads back as
// `addresses`.
std::string AddressListText(const std::vector<int>& addresses);
