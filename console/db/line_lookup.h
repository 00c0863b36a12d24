// The manager and serial port number a record taken off a line is booked with: its equipment
// row is its terminal's on them. They travel with a record kept for later, so that booking it
// then finds the row booking it at once would have found.
#pragma once

#include <compare>
#include <optional>

#include "db_params.h"

struct LineLookup {
    int manager = 0;
    int port = 0;

    // The parameters' texts by their decimal prefix, as the lookup reads them.
    static LineLookup Of(const DbParams& params);
    // A line's own values (from the lines file) over the parameters'.
    static LineLookup Of(const DbParams& params, std::optional<int> manager,
                         std::optional<int> port);

    auto operator<=>(const LineLookup&) const = default;
};
