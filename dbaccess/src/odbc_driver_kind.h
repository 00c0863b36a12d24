// Which driver a connection string reaches, known before connecting by its library's file name:
// some drivers need keys or handling of their own.
#pragma once

#include <string_view>
#include <vector>

#include "backend.h"
#include "odbc_headers.h"

namespace dbaccess::odbc {

enum class DriverKind { Generic, Sqlite, FreeTds, Postgres };

DriverKind KindOfLibrary(std::string_view library);

// By the Driver key (a registered name or a path) or the DSN's registered driver.
DriverKind KindBeforeConnect(SQLHENV env, const std::vector<ConnectionKey>& keys);

}  // namespace dbaccess::odbc
