#include "line_lookup.h"

#include "database_presenter.h"

LineLookup LineLookup::Of(const DbParams& params) {
    return {DecimalPrefix(params.manager), DecimalPrefix(params.port)};
}
