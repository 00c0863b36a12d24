#include "odbc_connect_failure.h"

#include <string_view>

#include "dbaccess/interfaces.h"

namespace dbaccess::odbc {

namespace {

bool Says(const DiagRecord& d, std::string_view text) {
    return d.message.find(text) != std::string::npos;
}

// psqlODBC reports every connect failure as 08001 with libpq's text; FreeTDS uses its own
// native numbers (SQL Server's for what the server refused); sqliteodbc says "connect failed"
// (SQLITE_CANTOPEN, 14) or the busy code 5.
HRESULT Classify(const DiagRecord& d) {
    if (d.state == "28000" || d.native == 18456 || Says(d, "password authentication failed") ||
        Says(d, "authentication failed for user") || Says(d, "Login failed"))
        return DB_E_LOGINFAILED;
    if (d.state == "3D000" || d.native == 4060 ||
        (Says(d, "database \"") && Says(d, "\" does not exist")))
        return DB_E_NODATABASE;
    if (d.state == "HYT00" || d.state == "HYT01" || d.state == "S1T00" || d.native == 20003 ||
        Says(d, "timeout expired") || Says(d, "timed out"))
        return DB_E_CONNECTTIMEOUT;
    if (Says(d, "Connection refused"))
        return DB_E_CONNECTREFUSED;
    if (d.native == 20013 || Says(d, "could not translate host name") ||
        Says(d, "Unknown host machine name"))
        return DB_E_NOHOST;
    if (d.native == 5 && Says(d, "database is locked"))
        return DB_E_LOCKED;
    return S_OK;
}

}  // namespace

HRESULT ConnectFailureCode(const std::vector<DiagRecord>& records) {
    for (const DiagRecord& d : records) {
        if (const HRESULT hr = Classify(d); FAILED(hr))
            return hr;
    }
    return DB_E_CANNOTCONNECT;
}

}  // namespace dbaccess::odbc
