// Why a connect failed, from the driver's diagnostics: each driver family says it its own way
// (SQLSTATE, native error, or only in the message), and the console names the reason.
#pragma once

#include <vector>

#include "odbc_diagnostics.h"
#include "runtime/types.h"

namespace dbaccess::odbc {

// One of the DB_E_CONNECT*, DB_E_LOGINFAILED, DB_E_NODATABASE, DB_E_NOHOST, DB_E_LOCKED codes;
// DB_E_CANNOTCONNECT when the diagnostics name no reason.
HRESULT ConnectFailureCode(const std::vector<DiagRecord>& records);

}  // namespace dbaccess::odbc
