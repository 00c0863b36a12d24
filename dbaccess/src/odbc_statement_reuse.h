// Which statements a connection keeps prepared, and for which drivers.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "odbc_binding.h"
#include "odbc_driver_kind.h"

namespace dbaccess::odbc {

// How a statement runs. Single data statements are prepared once and kept (Cached), except
// those with a '*' other than "(*)", whose columns may follow the table while a prepared one
// keeps those it was prepared with (Direct). Anything else (schema changes, settings, procedure
// calls, batches) runs directly and drops the kept statements, as it may change what they mean
// (Changing).
enum class RunKind { Cached, Direct, Changing };

RunKind KindOfStatement(std::string_view sql);

// How far a driver's prepared statements can stand in for running the text directly. Those
// of the SQLite driver do the same; psqlODBC types the parameters of a direct run by their
// bound SQL types, but leaves those of a prepared statement to the server, so its statements
// are kept only for parameters whose type the server infers alike. Other drivers, FreeTDS
// among them (docs/database.md), run every statement directly.
enum class Reuse { None, Prepared, TypeChecked };

Reuse ReuseOf(DriverKind kind);

using ParameterTypes = std::vector<std::pair<SQLSMALLINT, SQLSMALLINT>>;  // C and SQL types

ParameterTypes TypesOf(const std::vector<Parameter>& bound);

enum class ServerTypes { Agree, Differ, Unknown };

// Whether the server gives every cast parameter of the prepared `stmt` its bound type. Unknown
// when it cannot say: it cannot prepare the statement with untyped parameters.
ServerTypes CompareServerTypes(SQLHSTMT stmt, const std::vector<Parameter>& bound);

}  // namespace dbaccess::odbc
