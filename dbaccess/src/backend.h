// What a connection talks to: the ODBC driver manager or a Jet 4 file. The components hold
// one Backend and never branch on the kind.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/comptr.h"

namespace dbaccess {

// A failure with the text the caller's error information carries.
struct DbError : std::runtime_error {
    explicit DbError(const std::string& description, HRESULT code = E_FAIL)
        : std::runtime_error(description), hr(code) {}
    HRESULT hr;
};

// A whole query result (the recordsets are static snapshots).
struct ResultSet {
    std::vector<std::string> names;             // UTF-8 column names
    std::vector<std::vector<_variant_t>> rows;  // each row has names.size() values
};

struct Timeouts {
    long loginSeconds = 15;
    long commandSeconds = 30;
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Statements with "?" parameters; both throw DbError.
    virtual long Execute(const std::string& sql, std::span<const VARIANT> params) = 0;
    // `commandType` is one of the adCmd* values of interfaces.h.
    virtual ResultSet Query(const std::string& source, long commandType,
                            std::span<const VARIANT> params) = 0;
    virtual void BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    virtual void SetCommandTimeout(long seconds) = 0;
};

// One key=value pair of a connection string as written ("{...}" values unbraced).
struct ConnectionKey {
    std::string key;
    std::string value;
};
// Splits a connection string; keys keep their spelling, values are trimmed of blanks and tabs.
std::vector<ConnectionKey> ParseConnectionString(const std::string& text);

// The two kinds; both throw DbError with a description a user can act on.
std::unique_ptr<Backend> OpenOdbc(const std::vector<ConnectionKey>& keys, const Timeouts& t);
std::unique_ptr<Backend> OpenJet(const std::string& dataSource, const std::string& password);

}  // namespace dbaccess
