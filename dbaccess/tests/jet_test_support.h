// What the Jet tests share: the fixtures' folder and the text of a failure.
#pragma once

#include <optional>
#include <string>

#include "backend.h"

namespace jettest {

// A fixture of the operation-log folder.
inline std::string Fixture(const std::string& name) {
    return std::string(VKTM_FIXTURES_DIR) + "/oplog/" + name;
}

// The description of the DbError `f` throws; nothing when it succeeds.
template <class F>
std::optional<std::string> ErrorOf(F&& f) {
    try {
        f();
    } catch (const dbaccess::DbError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace jettest
