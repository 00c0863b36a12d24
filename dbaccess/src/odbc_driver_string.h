// The connection string handed to the driver, with the keys each kind of driver needs.
#pragma once

#include <string>
#include <vector>

#include "backend.h"
#include "odbc_driver_kind.h"

namespace dbaccess::odbc {

// How long a statement (and the connect) waits on a SQLite file locked by another program, at
// most: the statement bound when that is shorter.
inline constexpr long kSqliteBusyMs = 3000;

// Throws DbError when a value cannot be passed to the driver.
std::string DriverConnectionString(std::vector<ConnectionKey> keys, DriverKind kind,
                                   const Timeouts& timeouts);

}  // namespace dbaccess::odbc
