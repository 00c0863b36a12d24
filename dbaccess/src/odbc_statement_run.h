// The prepared statements a connection keeps, and the handle one call runs on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "odbc_binding.h"
#include "odbc_fetch.h"
#include "odbc_handles.h"
#include "odbc_statement_cache.h"
#include "odbc_statement_reuse.h"

namespace dbaccess::odbc {

// A statement prepared once and run again with new parameters, or the finding that its text
// runs directly with parameters of these types.
struct PreparedStatement {
    StmtHandle stmt;  // none when it runs directly
    // The types it was prepared, or found to run directly, for: a run with other types is
    // judged anew (psqlODBC's server plans with the types inferred on the first run).
    ParameterTypes parameterTypes;
    long timeoutSeconds = -1;                    // the bound last set on it
    std::optional<std::vector<Column>> columns;  // its result's, once described
    // The parameters bound to it, kept between runs: a run whose parameters have the same
    // shape copies its values into these buffers instead of binding each one again.
    std::vector<Parameter> bound;
};

constexpr size_t kCachedStatements = 32;
using PreparedStatements = StatementCache<PreparedStatement>;

// The handle one call runs on. A cached statement goes back to the cache closed, its
// parameters still bound to its own buffers, after a run that went well, and is dropped
// (freed) after one that did not, so that a broken handle is never reused. A statement of its
// own is freed after the call.
class StatementRun {
  public:
    explicit StatementRun(PreparedStatements& cache) : cache_(cache) {}
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;
    ~StatementRun() {
        if (!prepared_)
            return;
        SQLHSTMT stmt = prepared_->stmt.get();
        if (!succeeded_ || !SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)))
            cache_.Remove(sql_);
    }

    void UseCached(const std::string& sql, PreparedStatement& prepared) {
        sql_ = sql;
        prepared_ = &prepared;
    }
    StmtHandle& Own() { return own_; }

    SQLHSTMT get() const { return prepared_ ? prepared_->stmt.get() : own_.get(); }
    PreparedStatement* Prepared() const { return prepared_; }
    void Succeeded() { succeeded_ = true; }

    std::vector<Parameter> bound;  // read by the driver until the statement has run

  private:
    PreparedStatements& cache_;
    std::string sql_;
    PreparedStatement* prepared_ = nullptr;
    StmtHandle own_;
    bool succeeded_ = false;
};

}  // namespace dbaccess::odbc
