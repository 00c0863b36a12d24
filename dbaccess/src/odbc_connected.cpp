/*
 * Opens and closes one ODBC connection. Open allocates the handle, sets the login and connection
 * time-outs, connects without a prompt and, on failure, turns the driver's diagnostics into a
 * DbError with a reason code. The connected_ flag records whether a disconnect is owed, so Close
 * (called first by Open and by the destructor) disconnects only a handle that did connect before
 * freeing it.
 */
#include "odbc_connected.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "connection_secrets.h"
#include "dbaccess/interfaces.h"
#include "odbc_connect_failure.h"
#include "odbc_diagnostics.h"
#include "odbc_text.h"

namespace dbaccess::odbc {

void ConnectedDbc::Open(SQLHENV env, const std::string& text, const Timeouts& timeouts) {
    Close();
    SQLRETURN r = SQLAllocHandle(SQL_HANDLE_DBC, env, dbc_.Receive());
    Check(r, SQL_HANDLE_ENV, env, "SQLAllocHandle");
    // Integer attributes travel in the pointer argument itself, so the seconds are cast to a
    // pointer-sized integer rather than passed by address.
    auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(timeouts.loginSeconds));
    r = SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, seconds, SQL_IS_UINTEGER);
    CheckOptional(r, SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr");
    r = SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_CONNECTION_TIMEOUT, seconds, SQL_IS_UINTEGER);
    CheckOptional(r, SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr");

    std::u16string wide = Utf16FromUtf8(text);
    r = SQLDriverConnectW(dbc_.get(), nullptr, Wide(wide), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
    // The wide copy holds the whole connection string, passwords included; it is zeroed before it
    // is freed.
    std::fill(wide.begin(), wide.end(), u'\0');
    if (!SQL_SUCCEEDED(r)) {
        std::vector<DiagRecord> records = DiagRecords(SQL_HANDLE_DBC, dbc_.get());
        for (DiagRecord& d : records)
            d.message = WithoutPasswords(d.message);
        const std::string description = Describe(records, "SQLDriverConnect", r);
        // connected_ is still false here, so the handle is freed without any disconnect being
        // tried.
        dbc_.Reset();
        throw DbError(description,
                      DriverNotLoaded(records) ? DB_E_NODRIVER : ConnectFailureCode(records));
    }
    connected_ = true;
}

void ConnectedDbc::Close() {
    if (connected_)
        SQLDisconnect(dbc_.get());
    connected_ = false;
    dbc_.Reset();
}

}  // namespace dbaccess::odbc
