// One database connection for one operator action. Every failure of the database objects
// becomes a false result, an entry in ErrorLog.txt and the LastError text.
#pragma once

#include <string>
#include <vector>

#include "dbaccess/interfaces.h"
#include "runtime/comptr.h"

// Values for the "?" markers of a statement, in order.
using DbParameters = std::vector<_variant_t>;

class CADODatabase {
  public:
    CADODatabase();
    ~CADODatabase();
    CADODatabase(const CADODatabase&) = delete;
    CADODatabase& operator=(const CADODatabase&) = delete;

    // Closes first when open; a non-empty string replaces the stored one.
    bool Open(const std::string& connection = "", const std::string& user = "",
              const std::string& password = "");
    bool Execute(const std::string& sql, const DbParameters& params = {});
    // Takes the object's connection (e.g. the one a TradeStore works on). An object without
    // one leaves this database with none; other failures raise _com_error.
    void AttachConnection(IUnknown* object);
    bool IsOpen() const;
    void Close();

    bool BeginTrans();
    bool CommitTrans();
    bool RollbackTrans();

    long GetRecordsAffected() const { return affected_; }
    // The failure code of the last operation that returned false.
    HRESULT GetLastErrorCode() const { return lastError_; }
    const std::string& GetLastSql() const { return lastSql_; }
    const ComPtr<IConnection>& Connection() const { return connection_; }

    void dump_com_error(const _com_error& e);

  private:
    bool ownsRuntime_;
    ComPtr<IConnection> connection_;
    std::string connectionString_;
    std::string lastSql_;
    long affected_ = 0;
    HRESULT lastError_ = S_OK;
};
