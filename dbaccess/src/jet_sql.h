// The selections that run on a Jet file: one table, all or some of its columns, and equality
// conditions joined by AND.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "runtime/comptr.h"

namespace dbaccess::jet {

struct Condition {
    std::string column;
    _variant_t value;  // VT_I8, VT_BSTR, VT_BOOL or a bound parameter as given
};

struct Selection {
    std::string table;
    std::vector<std::string> columns;  // empty: every column
    std::vector<Condition> conditions;
};

// Parses "SELECT * | c1, c2 ... FROM t [WHERE c = v AND ...] [;]" with the "?" markers bound from
// `params` in order. Throws DbError naming what is not supported.
Selection ParseSelection(const std::string& sql, std::span<const VARIANT> params);

// A table source ("T" or "[T]"), as opened with adCmdTable.
Selection TableSelection(const std::string& source);

}  // namespace dbaccess::jet
