// Databases reached through the ODBC driver manager (unixODBC), with the wide-character calls.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"
#include "connection_string.h"
#include "dbaccess/interfaces.h"
#include "odbc_binding.h"
#include "odbc_connected.h"
#include "odbc_diagnostics.h"
#include "odbc_driver_kind.h"
#include "odbc_driver_string.h"
#include "odbc_fetch.h"
#include "odbc_handles.h"
#include "odbc_statement_reuse.h"
#include "odbc_statement_run.h"
#include "odbc_text.h"

namespace dbaccess {

namespace odbc {
namespace {

// Two parameters share a shape when the driver would bind them the same way: the same C and SQL
// types, column size, digits and buffer length. For a kept statement, Run then only copies the new
// bytes into the buffers already bound and does not bind again.
bool SameShape(const Parameter& a, const Parameter& b) {
    return a.cType == b.cType && a.sqlType == b.sqlType && a.columnSize == b.columnSize &&
           a.digits == b.digits && a.data.size() == b.data.size();
}

// True for a non-empty ASCII name that starts with a letter or underscore and goes on with
// letters, digits or underscores: "Order_2" passes, while "2x", "my table", "" and any non-ASCII
// byte fail.
bool IsPlainIdentifier(const std::string& part) {
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    return !part.empty() && letter(part.front()) &&
           std::all_of(part.begin(), part.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Owns one ODBC environment and one connection for its whole life. Prepared statements are kept in
// cache_ and dropped whenever the connection closes or a changing statement runs. A transaction is
// autocommit switched off until it is committed or rolled back.
class OdbcBackend final : public Backend {
  public:
    OdbcBackend(const std::vector<ConnectionKey>& keys, const Timeouts& timeouts)
        : commandSeconds_(timeouts.commandSeconds) {
        SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env_.Receive());
        if (!SQL_SUCCEEDED(r))
            throw DbError("The ODBC driver manager could not make an environment.");
        // ODBC requires the version to be set on the environment before any connection handle is
        // allocated from it.
        r = SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                          reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), 0);
        Check(r, SQL_HANDLE_ENV, env_.get(), "SQLSetEnvAttr");

        // KindBeforeConnect can only guess from the keys; the DBMS name read after connecting can
        // correct that guess once.
        DriverKind kind = KindBeforeConnect(env_.get(), keys);
        Connect(keys, kind, timeouts);
        if (kind != DriverKind::Sqlite && DbmsName() == "SQLite") {
            // Registered under a name that hides it: connect again with its own keys.
            Disconnect();
            Connect(keys, DriverKind::Sqlite, timeouts);
        }
        quote_ = IdentifierQuote();
        // The reuse policy and the session bound follow the driver library that was actually
        // loaded, not the kind used to build the connection string.
        const DriverKind driver = KindOfLibrary(DriverFile());
        reuse_ = ReuseOf(driver);
        // psqlODBC keeps a statement's time-out by sending SET statement_timeout before and
        // after each execution, two more round trips a statement: the session's own bound,
        // set once, is the same server-side bound.
        sessionBound_ = driver == DriverKind::Postgres;
        if (sessionBound_)
            BoundTheSession();
    }

    // sqliteodbc says "connect failed" whatever kept the file from opening: a file that is not
    // there is told apart here.
    void Connect(const std::vector<ConnectionKey>& keys, DriverKind kind, const Timeouts& t) {
        try {
            dbc_.Open(env_.get(), DriverConnectionString(keys, kind, t), t);
        } catch (const DbError& e) {
            const ConnectionKey* file = FindKey(keys, "Database");
            std::error_code ec;
            // The original error is rethrown unless all of these hold: the SQLite kind, a
            // cannot-connect code, a Database key, and an existence check that finds no file and
            // reports no error of its own. A filesystem error (ec set) keeps the original, so only
            // a file that is surely absent becomes DB_E_NODATABASE.
            if (kind != DriverKind::Sqlite || e.hr != DB_E_CANNOTCONNECT || !file ||
                std::filesystem::exists(file->value, ec) || ec)
                throw;
            // The driver's message is kept; only the code changes.
            throw DbError(e.what(), DB_E_NODATABASE);
        }
    }

    // An open transaction is rolled back and autocommit is put back on before disconnecting.
    // Return codes are not checked, because nothing may be thrown from a destructor.
    ~OdbcBackend() override {
        if (inTransaction_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
            SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
        }
        Disconnect();
    }

    // Adds up the affected rows over every result of a batch. Counts of -1 (unknown) and 0 are
    // skipped, and a result of SQL_NO_DATA adds nothing. For example, an UPDATE of 3 rows, then a
    // SELECT that reports -1, then a DELETE of 2 rows give 5.
    long Execute(const std::string& sql, std::span<const VARIANT> params) override {
        StatementRun run(cache_);
        SQLRETURN r = Run(sql, params, run);
        SQLHSTMT stmt = run.get();
        long total = 0;
        for (;;) {
            if (r != SQL_NO_DATA) {
                SQLLEN count = -1;
                Check(SQLRowCount(stmt, &count), SQL_HANDLE_STMT, stmt, "SQLRowCount");
                if (count > 0)
                    total += static_cast<long>(count);
            }
            // Later statements of a batch report their errors here.
            r = SQLMoreResults(stmt);
            if (r == SQL_NO_DATA)
                break;
            Check(r, SQL_HANDLE_STMT, stmt, "SQLMoreResults");
        }
        // Reached only when every result has been consumed and no Check threw.
        run.Succeeded();
        return total;
    }

    // Builds the statement text from commandType: text runs as given, a table becomes SELECT *
    // FROM its checked name, and a procedure becomes the ODBC call escape with one marker per
    // parameter. For example, "dbo.GetOrders" with two parameters gives "{CALL
    // dbo.GetOrders(?,?)}", and with none it gives "{CALL dbo.GetOrders}".
    ResultSet Query(const std::string& source, long commandType,
                    std::span<const VARIANT> params) override {
        std::string sql;
        switch (commandType) {
            case adCmdText:
            case adCmdUnknown:
                sql = source;
                break;
            case adCmdTable:
                sql = "SELECT * FROM " + QuotedName(source);
                break;
            case adCmdStoredProc: {
                sql = "{CALL " + QuotedName(source);
                if (!params.empty()) {
                    sql += '(';
                    for (size_t i = 0; i < params.size(); ++i)
                        sql += i ? ",?" : "?";
                    sql += ')';
                }
                sql += '}';
                break;
            }
            default:
                throw DbError("The command type " + std::to_string(commandType) +
                                  " is not one of text, table or stored procedure.",
                              E_INVALIDARG);
        }
        StatementRun run(cache_);
        SQLRETURN r = Run(sql, params, run);
        SQLHSTMT stmt = run.get();
        ResultSet result;
        SQLSMALLINT columns = 0;
        // SQL_NO_DATA from Run means the first statement gave no result set; columns then stays 0,
        // and the loop below moves on to later results.
        if (r != SQL_NO_DATA)
            Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
        // Statements before the selection in a batch give results without columns.
        while (columns == 0) {
            r = SQLMoreResults(stmt);
            // When no statement in the batch yields columns, the result is empty, with no names
            // and no rows.
            if (r == SQL_NO_DATA) {
                run.Succeeded();
                return result;
            }
            Check(r, SQL_HANDLE_STMT, stmt, "SQLMoreResults");
            Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
        }
        // A prepared statement's columns are described once (the type names cost calls).
        PreparedStatement* prepared = run.Prepared();
        std::vector<Column> fresh;
        // The columns are described again when there is no kept statement, when the kept one holds
        // no description, or when the column count changed. A kept statement stores the new list,
        // so from then on `described` refers to the stored copy and `fresh` is left moved-from.
        if (!prepared || !prepared->columns ||
            prepared->columns->size() != static_cast<size_t>(columns)) {
            for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i)
                fresh.push_back(DescribeColumn(stmt, i));
            if (prepared)
                prepared->columns = std::move(fresh);
        }
        const std::vector<Column>& described = prepared ? *prepared->columns : fresh;
        for (const Column& column : described)
            result.names.push_back(column.name);
        for (;;) {
            r = SQLFetch(stmt);
            if (r == SQL_NO_DATA)
                break;
            Check(r, SQL_HANDLE_STMT, stmt, "SQLFetch");
            std::vector<_variant_t> row;
            row.reserve(described.size());
            // ODBC numbers columns from 1, while `described` holds one entry per column from 0,
            // hence i - 1.
            for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i)
                row.push_back(FetchValue(stmt, i, described[i - 1]));
            result.rows.push_back(std::move(row));
        }
        run.Succeeded();
        return result;
    }

    // Switching autocommit off is how ODBC opens a transaction. The flag is set only after that
    // call succeeds, so a failure leaves the connection as it was.
    void BeginTrans() override {
        if (inTransaction_)
            throw DbError("A transaction is already open on this connection.");
        SetAutocommit(false);
        inTransaction_ = true;
    }

    void CommitTrans() override { EndTransaction(SQL_COMMIT); }
    void RollbackTrans() override { EndTransaction(SQL_ROLLBACK); }

    // For other drivers the new value reaches statements through SetTimeout, and kept statements
    // are reset when their stored time-out differs. The PostgreSQL session is bound again at once.
    void SetCommandTimeout(long seconds) override {
        commandSeconds_ = seconds;
        if (sessionBound_)
            BoundTheSession();
    }

  private:
    // The statements are cleared before the connection closes, because they were allocated on it.
    void Disconnect() {
        cache_.Clear();
        dbc_.Close();
    }

    // What the driver says about `what`; nothing when the call fails (its return code goes to
    // *result, its diagnostics stay on the connection).
    std::optional<std::string> TryInfo(SQLUSMALLINT what, SQLRETURN* result = nullptr) {
        SQLWCHAR buffer[256] = {};
        SQLSMALLINT bytes = 0;
        // sizeof buffer gives the length in bytes, which is what SQLGetInfoW expects for string
        // answers.
        const SQLRETURN r = SQLGetInfoW(dbc_.get(), what, buffer, sizeof buffer, &bytes);
        if (result)
            *result = r;
        if (!SQL_SUCCEEDED(r))
            return std::nullopt;
        // The driver reports bytes, so the length is converted to characters, clamped at 0 and at
        // 255 so that the terminator slot is never read. For example, 40 bytes with a 2-byte
        // SQLWCHAR give 20 characters, and a truncated answer is cut to 255.
        return Utf8(buffer, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) /
                                                 sizeof(SQLWCHAR),
                                             255));
    }

    std::string Info(SQLUSMALLINT what) {
        SQLRETURN r = SQL_SUCCESS;
        std::optional<std::string> info = TryInfo(what, &r);
        // *info is dereferenced only if Check has thrown for every code that TryInfo treats as a
        // failure.
        Check(r, SQL_HANDLE_DBC, dbc_.get(), "SQLGetInfo");
        return std::move(*info);
    }

    std::string DbmsName() { return Info(SQL_DBMS_NAME); }

    // The driver library's file name; empty when the driver does not say.
    std::string DriverFile() { return TryInfo(SQL_DRIVER_NAME).value_or(""); }

    // ODBC reports a single space when identifiers cannot be quoted. That becomes empty here, and
    // QuotedName reads empty as no quoting.
    std::string IdentifierQuote() {
        std::string q = Info(SQL_IDENTIFIER_QUOTE_CHAR);
        return q == " " ? std::string() : q;
    }

    // A table or procedure name by dotted parts: a plain identifier stays as it is, so that
    // the database folds its case as in any statement; any other part is quoted.
    std::string QuotedName(const std::string& name) const {
        // A name holding any common quote character, or the driver's own, is refused up front, so
        // a part can be wrapped in quotes without escaping. For example, "sales.Order Lines" with
        // the quote " gives sales."Order Lines", while "a..b" and "a." throw for an empty part.
        if (name.empty() || name.find_first_of("\"[]`") != std::string::npos ||
            (!quote_.empty() && name.find(quote_) != std::string::npos))
            throw DbError("The name '" + name + "' is empty or holds quotes.", E_INVALIDARG);
        std::string out;
        size_t start = 0;
        for (;;) {
            size_t dot = name.find('.', start);
            std::string part =
                name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
            if (part.empty())
                throw DbError("The name '" + name + "' has an empty part.", E_INVALIDARG);
            if (IsPlainIdentifier(part))
                out += part;
            else if (!quote_.empty())
                out += quote_ + part + quote_;
            else
                throw DbError("The name '" + name + "' needs quotes, which the driver lacks.",
                              E_INVALIDARG);
            if (dot == std::string::npos)
                return out;
            out += '.';
            start = dot + 1;
        }
    }

    // Binds the parameters and runs `sql` on a cached prepared statement or on one of its own;
    // SQL_NO_DATA means a statement that touched no rows.
    SQLRETURN Run(const std::string& sql, std::span<const VARIANT> params, StatementRun& run) {
        // Every value is converted into run.bound first, so a value that cannot be bound throws
        // before any statement is allocated or the cache is touched.
        run.bound.reserve(params.size());
        for (size_t i = 0; i < params.size(); ++i)
            run.bound.push_back(MakeParameter(params[i], i));
        // Without reuse every run is direct; otherwise KindOfStatement decides. A changing
        // statement drops every kept statement first, so none of them is reused after it.
        const RunKind kind = reuse_ == Reuse::None ? RunKind::Direct : KindOfStatement(sql);
        if (kind == RunKind::Changing)
            cache_.Clear();
        // Cached may still return null; the run then allocates a statement of its own and executes
        // the text directly.
        PreparedStatement* prepared = kind == RunKind::Cached ? Cached(sql, run.bound) : nullptr;
        if (prepared) {
            run.UseCached(sql, *prepared);
            // A kept statement remembers the time-out it was given, so the attribute is set again
            // only after SetCommandTimeout has changed it.
            if (prepared->timeoutSeconds != commandSeconds_) {
                SetTimeout(prepared->stmt.get());
                prepared->timeoutSeconds = commandSeconds_;
            }
        } else {
            Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), run.Own().Receive()), SQL_HANDLE_DBC,
                  dbc_.get(), "SQLAllocHandle");
            SetTimeout(run.get());
        }
        SQLHSTMT stmt = run.get();
        // A kept statement reads its parameters from its own buffers, bound once per shape.
        std::vector<Parameter>& bound = prepared ? prepared->bound : run.bound;
        if (prepared) {
            // The kept list is resized to this call's count. New slots have empty data and are
            // therefore bound below.
            if (bound.size() != run.bound.size())
                bound.resize(run.bound.size());
        }
        for (size_t i = 0; i < run.bound.size(); ++i) {
            Parameter& p = run.bound[i];
            // When the shape matches and storage already exists, the new bytes go into the buffer
            // the driver already points at, so no rebinding is needed. Empty data marks a slot
            // that was never bound.
            if (prepared && SameShape(bound[i], p) && !bound[i].data.empty()) {
                std::copy(p.data.begin(), p.data.end(), bound[i].data.begin());
                bound[i].indicator = p.indicator;
                continue;
            }
            // Otherwise a kept slot takes over the new storage and is bound again. For a direct
            // run the storage stays in run.bound, which lives until the run ends.
            if (prepared)
                bound[i] = std::move(p);
            Parameter& b = bound[i];
            // The buffer length is the full data size, and the indicator gives the actual length
            // or SQL_NULL_DATA.
            SQLRETURN r =
                SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, b.cType,
                                 b.sqlType, b.columnSize, b.digits, b.data.data(),
                                 static_cast<SQLLEN>(b.data.size()), &b.indicator);
            Check(r, SQL_HANDLE_STMT, stmt, "SQLBindParameter");
        }
        SQLRETURN r;
        if (prepared) {
            r = SQLExecute(stmt);
            // SQL_NO_DATA is passed up and not checked; callers read it as no result set.
            if (r != SQL_NO_DATA)
                Check(r, SQL_HANDLE_STMT, stmt, "SQLExecute");
        } else {
            // The text goes to the driver as UTF-16, with its length in code units.
            std::u16string wide = Utf16FromUtf8(sql);
            r = SQLExecDirectW(stmt, Wide(wide), static_cast<SQLINTEGER>(wide.size()));
            if (r != SQL_NO_DATA)
                Check(r, SQL_HANDLE_STMT, stmt, "SQLExecDirect");
        }
        return r;
    }

    // The kept statement for `sql` with parameters like `bound`, prepared now if need be; null
    // when the text runs directly with them.
    PreparedStatement* Cached(const std::string& sql, const std::vector<Parameter>& bound) {
        ParameterTypes types = TypesOf(bound);
        PreparedStatement* prepared = cache_.Find(sql);
        // A kept statement whose parameter types differ from this call's is dropped and prepared
        // again. For example, text run first with an integer and then with a string is prepared
        // twice.
        if (prepared && prepared->parameterTypes != types) {
            cache_.Remove(sql);
            prepared = nullptr;
        }
        if (!prepared) {
            std::optional<PreparedStatement> fresh = Prepare(sql, bound);
            if (!fresh)
                return nullptr;
            fresh->parameterTypes = std::move(types);
            // An entry is kept even without a handle, so the choice to run directly with these
            // types is remembered, and such an entry yields null. An Unknown answer adds no entry,
            // so the next call prepares again.
            prepared = &cache_.Add(sql, std::move(*fresh));
        }
        return prepared->stmt.get() != SQL_NULL_HANDLE ? prepared : nullptr;
    }

    // A prepared statement for `sql`; one without a handle when the text is to run directly
    // with parameters like `bound`, and none when the driver cannot tell.
    std::optional<PreparedStatement> Prepare(const std::string& sql,
                                             const std::vector<Parameter>& bound) {
        PreparedStatement prepared;
        SQLRETURN r = SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), prepared.stmt.Receive());
        Check(r, SQL_HANDLE_DBC, dbc_.get(), "SQLAllocHandle");
        // The time-out is set and recorded before preparing, so Run changes it only when
        // commandSeconds_ has moved.
        SetTimeout(prepared.stmt.get());
        prepared.timeoutSeconds = commandSeconds_;
        std::u16string wide = Utf16FromUtf8(sql);
        r = SQLPrepareW(prepared.stmt.get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
        Check(r, SQL_HANDLE_STMT, prepared.stmt.get(), "SQLPrepare");
        // Under type checking, the handle is kept only when the server's parameter types agree
        // with the bound ones. On a difference the handle is reset, leaving an entry that runs
        // directly; when the server cannot tell, nothing is cached.
        if (reuse_ == Reuse::TypeChecked) {
            switch (CompareServerTypes(prepared.stmt.get(), bound)) {
                case ServerTypes::Agree:
                    break;
                case ServerTypes::Differ:
                    prepared.stmt.Reset();
                    break;
                case ServerTypes::Unknown:
                    return std::nullopt;
            }
        }
        return prepared;
    }

    // Sets the server-side bound in milliseconds on a statement used once: 30 seconds gives "SET
    // statement_timeout = 30000", and 0 gives 0, which PostgreSQL reads as no limit.
    void BoundTheSession() {
        StmtHandle stmt;
        Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), stmt.Receive()), SQL_HANDLE_DBC,
              dbc_.get(), "SQLAllocHandle");
        std::u16string wide =
            Utf16FromUtf8("SET statement_timeout = " + std::to_string(commandSeconds_ * 1000));
        Check(SQLExecDirectW(stmt.get(), Wide(wide), static_cast<SQLINTEGER>(wide.size())),
              SQL_HANDLE_STMT, stmt.get(), "SQLExecDirect");
    }

    void SetTimeout(SQLHSTMT stmt) {
        // With the session bound, statements get no time-out of their own.
        if (sessionBound_)
            return;
        SQLRETURN r = SQLSetStmtAttrW(
            stmt, SQL_ATTR_QUERY_TIMEOUT,
            reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(commandSeconds_)), SQL_IS_UINTEGER);
        CheckOptional(r, SQL_HANDLE_STMT, stmt, "SQLSetStmtAttr");
    }

    void SetAutocommit(bool on) {
        SQLRETURN r = SQLSetConnectAttrW(
            dbc_.get(), SQL_ATTR_AUTOCOMMIT,
            reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
            SQL_IS_UINTEGER);
        Check(r, SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr");
    }

    // Ends the transaction either way: a failed commit is rolled back, and autocommit is back
    // on, so the connection stays usable; the first failure is reported.
    void EndTransaction(SQLSMALLINT completion) {
        // The flag is cleared before any driver call, so even a failed end leaves the object out
        // of its transaction, and the destructor does not roll back again.
        if (!inTransaction_)
            throw DbError("No transaction is open on this connection.");
        inTransaction_ = false;
        SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
        std::optional<DbError> failure;
        if (!SQL_SUCCEEDED(r)) {
            // The diagnostics are read before the rollback, because a further call on the handle
            // replaces them.
            failure = DbError(Describe(DiagRecords(SQL_HANDLE_DBC, dbc_.get()), "SQLEndTran", r));
            if (completion == SQL_COMMIT)
                SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
        }
        // Autocommit is restored even after a failed end; its own error is reported only when
        // ending the transaction succeeded.
        try {
            SetAutocommit(true);
        } catch (const DbError& e) {
            if (!failure)
                failure = e;
        }
        if (failure)
            throw *failure;
    }

    EnvHandle env_;
    ConnectedDbc dbc_;  // after env_, before cache_: closed after the statements, before env_
    bool inTransaction_ = false;
    // Seconds applied to every statement, or to the session for PostgreSQL; 0 is passed through
    // unchanged.
    long commandSeconds_;
    std::string quote_;
    Reuse reuse_ = Reuse::None;
    bool sessionBound_ = false;
    PreparedStatements cache_{kCachedStatements};
};

}  // namespace
}  // namespace odbc

// The constructor throws DbError when the connection cannot be made; on success the caller owns
// the backend.
std::unique_ptr<Backend> OpenOdbc(const std::vector<ConnectionKey>& keys, const Timeouts& t) {
    return std::make_unique<odbc::OdbcBackend>(keys, t);
}

}  // namespace dbaccess
