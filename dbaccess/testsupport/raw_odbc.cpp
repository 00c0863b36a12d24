// Plain ODBC calls for checking tables, sharing no code with the library under test.
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "dbtest/db_fixture.h"
#include "odbc_headers.h"
#include "runtime/bstr.h"

namespace dbtest {

namespace {

// Bounds the login and each statement. ODBC takes these integer attributes cast to a pointer.
constexpr uintptr_t kBoundSeconds = 30;

std::string Utf8(const SQLWCHAR* text, size_t length) {
    // `length` counts UTF-16 code units. The cast relies on SQLWCHAR being 16 bits wide.
    return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    // Diagnostic records are numbered from 1. The loop ends when SQLGetDiagRecW reports no further
    // record. Each record becomes "STATE: message", joined with newlines.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, message, 1024, &length)))
            break;
        text += (text.empty() ? "" : "\n") + Utf8(state, 5) + ": " +
                Utf8(message, std::min<size_t>(static_cast<size_t>(length), 1023));
    }
    return text;
}

// Owns an environment, connection and statement handle. Free releases them statement first and
// environment last, disconnecting in between.
class Session {
  public:
    explicit Session(const std::string& connectionString) {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        // ODBC requires the version attribute on the environment before a connection handle is
        // allocated from it.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        SQLSetConnectAttrW(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(kBoundSeconds), SQL_IS_UINTEGER);
        std::u16string text = Utf16FromUtf8(connectionString);
        SQLRETURN r = SQLDriverConnectW(dbc_, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                                        SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(r)) {
            std::string why = Diagnostics(SQL_HANDLE_DBC, dbc_);
            // A constructor that throws gets no destructor call, so the handles are released here.
            Free();
            throw std::runtime_error("raw ODBC connect failed: " + why);
        }
        connected_ = true;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
        SQLSetStmtAttrW(stmt_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kBoundSeconds),
                        SQL_IS_UINTEGER);
    }
    ~Session() { Free(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    SQLHSTMT Stmt() const { return stmt_; }

    void EndTransaction(SQLSMALLINT completion) {
        // Ending the transaction and then switching autocommit back on returns the connection to
        // one statement per transaction.
        SQLEndTran(SQL_HANDLE_DBC, dbc_, completion);
        SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
    }
    void BeginTransaction() {
        // With autocommit off, the statements that follow stay in one open transaction until
        // EndTransaction.
        SQLSetConnectAttrW(dbc_, SQL_ATTR_AUTOCOMMIT,
                           reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    }

    // False for a statement that touched no rows.
    bool Run(const std::string& sql) {
        std::u16string text = Utf16FromUtf8(sql);
        SQLRETURN r = SQLExecDirectW(stmt_, reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
        // SQL_NO_DATA comes from a searched UPDATE or DELETE that matched no rows. It is not an
        // error.
        if (r == SQL_NO_DATA)
            return false;
        Check(r, "execute");
        return true;
    }

    void Check(SQLRETURN r, const char* what) const {
        if (!SQL_SUCCEEDED(r))
            throw std::runtime_error(std::string("raw ODBC ") + what +
                                     " failed: " + Diagnostics(SQL_HANDLE_STMT, stmt_));
    }

  private:
    void Free() {
        if (stmt_)
            SQLFreeHandle(SQL_HANDLE_STMT, std::exchange(stmt_, nullptr));
        if (connected_)
            SQLDisconnect(dbc_);
        connected_ = false;
        if (dbc_)
            SQLFreeHandle(SQL_HANDLE_DBC, std::exchange(dbc_, nullptr));
        if (env_)
            SQLFreeHandle(SQL_HANDLE_ENV, std::exchange(env_, nullptr));
    }

    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    SQLHSTMT stmt_ = nullptr;
    bool connected_ = false;
};

}  // namespace

// A statement that touched no rows yields an empty vector without asking for columns.
std::vector<Row> Rows(const std::string& connectionString, const std::string& sql) {
    Session session(connectionString);
    std::vector<Row> rows;
    if (!session.Run(sql))
        return rows;
    SQLSMALLINT columns = 0;
    session.Check(SQLNumResultCols(session.Stmt(), &columns), "column count");
    for (;;) {
        SQLRETURN r = SQLFetch(session.Stmt());
        if (r == SQL_NO_DATA)
            break;
        session.Check(r, "fetch");
        Row row;
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
            std::u16string text;
            bool null = false;
            for (;;) {
                char16_t buffer[1024];
                SQLLEN indicator = 0;
                // The buffer is 2048 bytes, room for 1023 UTF-16 units plus a terminator. A long
                // value is read in several calls.
                r = SQLGetData(session.Stmt(), c, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
                if (r == SQL_NO_DATA)
                    break;
                session.Check(r, "read");
                if (indicator == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                // A full chunk holds 1023 units. Example: a 3000-unit value reports 6000 bytes,
                // then 3954, both at least 2048, so 1023 units are appended each time. Then it
                // reports 1908 bytes, and the last 954 are appended.
                if (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer)) {
                    text.append(buffer, 1023);
                    continue;
                }
                text.append(buffer, static_cast<size_t>(indicator) / sizeof(char16_t));
                break;
            }
            // SQL NULL becomes nullopt; an empty string stays an empty string.
            row.push_back(null ? std::nullopt : std::optional<std::string>(Utf8FromUtf16(text)));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

long Exec(const std::string& connectionString, const std::string& sql) {
    Session session(connectionString);
    // A statement that touched no rows returns 0 without calling SQLRowCount.
    if (!session.Run(sql))
        return 0;
    SQLLEN count = 0;
    session.Check(SQLRowCount(session.Stmt(), &count), "row count");
    return static_cast<long>(count);
}

struct HeldTransaction::Open {
    explicit Open(const std::string& connectionString) : session(connectionString) {}
    Session session;
    // Set by Commit, so the destructor skips its rollback.
    bool ended = false;
};

HeldTransaction::HeldTransaction(const std::string& connectionString,
                                 const std::vector<std::string>& statements)
    : open_(std::make_unique<Open>(connectionString)) {
    // Autocommit goes off before the statements, so their locks are held until Commit or
    // destruction. If a statement throws, open_ frees the session and the destructor does not run.
    open_->session.BeginTransaction();
    for (const std::string& sql : statements)
        open_->session.Run(sql);
}

HeldTransaction::~HeldTransaction() {
    // Rolls back unless Commit already ended the transaction.
    if (!open_->ended)
        open_->session.EndTransaction(SQL_ROLLBACK);
}

void HeldTransaction::Commit() {
    open_->ended = true;
    open_->session.EndTransaction(SQL_COMMIT);
}

}  // namespace dbtest
