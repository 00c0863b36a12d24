#include "address_list.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "field_values.h"
#include "translated.h"

std::vector<int> ParseAddressList(const std::string& text) {
    std::vector<int> addresses;
    std::istringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto dash = item.find('-');
        const int from =
            NumberInRange(std::string_view(item).substr(0, dash), 0, 255, _("an address"));
        const int to =
            dash == std::string::npos
                ? from
                : NumberInRange(std::string_view(item).substr(dash + 1), 0, 255, _("an address"));
        if (to < from)
            throw std::invalid_argument(TextFormat(
                _("an address range must not end before it starts: '%s'"), item.c_str()));
        for (int a = from; a <= to; ++a) {
            if (std::find(addresses.begin(), addresses.end(), a) != addresses.end())
                throw std::invalid_argument(TextFormat(_("address %d is listed twice"), a));
            addresses.push_back(a);
        }
    }
    if (addresses.empty() || text.back() == ',')
        throw std::invalid_argument(TextFormat(
            _("the addresses must be numbers and ranges like 1-12,15: '%s'"), text.c_str()));
    return addresses;
}

std::string AddressListText(const std::vector<int>& addresses) {
    std::string text;
    for (size_t i = 0; i < addresses.size();) {
        size_t j = i;
        while (j + 1 < addresses.size() && addresses[j + 1] == addresses[j] + 1)
            ++j;
        text += (text.empty() ? "" : ",") + std::to_string(addresses[i]);
        if (j > i)
            text += "-" + std::to_string(addresses[j]);
        i = j + 1;
    }
    return text;
}
