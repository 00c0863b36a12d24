/*
 * Reads the parameters' manager and port texts by their decimal prefix. The second form then puts
 * each value the caller supplies over the one read.
 */
#include "line_lookup.h"

#include "database_presenter.h"

LineLookup LineLookup::Of(const DbParams& params) {
    return {DecimalPrefix(params.manager), DecimalPrefix(params.port)};
}

LineLookup LineLookup::Of(const DbParams& params, std::optional<int> manager,
                          std::optional<int> port) {
    LineLookup lookup = Of(params);
    if (manager)
        lookup.manager = *manager;
    if (port)
        lookup.port = *port;
    return lookup;
}
