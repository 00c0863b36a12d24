/*
 * Wraps one COM connection object: Open connects with a new or stored connection string, Execute
 * runs a statement with positional parameters and keeps the affected-row count, and the
 * transaction methods forward to the connection. Each failing call is caught, its code kept and
 * logged together with the last statement through dump_com_error, and the method returns false.
 * COM is initialized in the constructor and uninitialized in the destructor only when that
 * initialization succeeded.
 */
#include "ado_database.h"

#include "com_error_report.h"
#include "db_failure_text.h"
#include "db_params.h"
#include "last_error.h"
#include "runtime/com.h"

namespace {

// The creation error is swallowed so construction never throws; connection_ then stays empty until
// Open retries.
ComPtr<IConnection> NewConnection() {
    try {
        return ComPtr<IConnection>::Create(CLSID_Connection);
    } catch (const _com_error&) {
        return {};  // Open tries again and reports the failure
    }
}

}  // namespace

// SUCCEEDED also holds for S_FALSE (already initialized on this thread), which still needs its
// matching CoUninitialize.
CADODatabase::CADODatabase() : ownsRuntime_(SUCCEEDED(CoInitialize(nullptr))) {
    connection_ = NewConnection();
}

// Closes before releasing so an open connection is shut down while COM is still initialized.
CADODatabase::~CADODatabase() {
    Close();
    connection_.Release();
    connectionString_.clear();
    if (ownsRuntime_)
        CoUninitialize();
}

bool CADODatabase::Open(const std::string& connection, const std::string& user,
                        const std::string& password) {
    // A failed connect runs no statement: its log entry names none (and never the string).
    lastSql_.clear();
    try {
        if (IsOpen())
            Close();
        // An empty argument reuses the string from an earlier Open, so a reopen needs none.
        if (!connection.empty())
            connectionString_ = connection;
        // Repeats the creation the constructor may have failed; failing here throws and is
        // reported below like a failed connect.
        if (!connection_)
            connection_ = ComPtr<IConnection>::Create(CLSID_Connection);
        _bstr_t text(connectionString_), uid(user), pwd(password);
        connection_.Call(&IConnection::Open, text.get(), uid.get(), pwd.get());
        return true;
    } catch (const _com_error& e) {
        // Logs and keeps the code first; for a missing driver or an unreachable server the
        // LastError text is then rewritten with a leading line, at the current level, while other
        // failures leave it as it stands.
        dump_com_error(e);
        // The console's one ODBC connection is the card system's: the remedy first, then the
        // driver manager's own words.
        if (e.Error() == DB_E_NODRIVER)
            LastError::Set(MissingDriverText() + "\n" + LastError::Text(), LastError::Level());
        // A server that cannot be reached is named with the reason, before the driver's words.
        else if (const auto line = ConnectFailureLine(e.Error(), connectionString_))
            LastError::Set(*line + "\n" + DriverText(e), LastError::Level());
        return false;
    }
}

// lastSql_ is set before the call so a failure's log entry names this statement; affected_ is
// reset so a failure never reports an earlier count.
bool CADODatabase::Execute(const std::string& sql, const DbParameters& params) {
    lastSql_ = sql;
    affected_ = 0;
    try {
        // A connection that was never created fails like any other call: logged, and false.
        if (!connection_)
            _com_issue_error(E_POINTER);
        _bstr_t text(sql);
        LONG affected = 0;
        connection_.Call(&IConnection::Execute, text.get(), static_cast<ULONG>(params.size()),
                         params.empty() ? nullptr : static_cast<const VARIANT*>(params.data()),
                         &affected);
        affected_ = affected;
        return true;
    } catch (const _com_error& e) {
        dump_com_error(e);
        return false;
    }
}

// The old connection is released first, so an object without the connection interface leaves this
// database with none, while other QueryInterface failures throw rather than return false.
void CADODatabase::AttachConnection(IUnknown* object) {
    connection_.Release();
    if (!object)
        return;
    const HRESULT hr =
        object->QueryInterface(IConnection::iid, reinterpret_cast<void**>(connection_.Receive()));
    if (hr == E_NOINTERFACE)
        return;
    if (FAILED(hr))
        _com_issue_error(hr);
}

// A state query that fails counts as closed.
bool CADODatabase::IsOpen() const {
    if (!connection_)
        return false;
    LONG state = adStateClosed;
    return SUCCEEDED(connection_->get_State(&state)) && state != adStateClosed;
}

void CADODatabase::Close() {
    if (IsOpen())
        connection_->Close();
}

// The transaction methods report failure like Execute but leave lastSql_ alone, so their log
// entries name the last statement run before them.
bool CADODatabase::BeginTrans() {
    try {
        LONG level = 0;
        connection_.Call(&IConnection::BeginTrans, &level);
        return true;
    } catch (const _com_error& e) {
        dump_com_error(e);
        return false;
    }
}

bool CADODatabase::CommitTrans() {
    try {
        connection_.Call(&IConnection::CommitTrans);
        return true;
    } catch (const _com_error& e) {
        dump_com_error(e);
        return false;
    }
}

bool CADODatabase::RollbackTrans() {
    try {
        connection_.Call(&IConnection::RollbackTrans);
        return true;
    } catch (const _com_error& e) {
        dump_com_error(e);
        return false;
    }
}

// Common failure path: keeps the code for GetLastErrorCode and logs it under this name with the
// last statement text.
void CADODatabase::dump_com_error(const _com_error& e) {
    lastError_ = e.Error();
    DumpComError("CADODatabase::dump_com_error", e, lastSql_);
}
