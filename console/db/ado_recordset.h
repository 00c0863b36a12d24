// One query result of a CADODatabase, walked forward. Failures become false results (with the
// entry in ErrorLog.txt and the LastError text), except IsEof and MoveNext, which raise.
#pragma once

#include <string>

#include "ado_database.h"

// A date-time field: `null` for an empty or NULL value.
struct DbDateTime {
    DATE date = 0;
    bool null = true;
};

class CADORecordset {
  public:
    CADORecordset();
    explicit CADORecordset(CADODatabase* database);
    ~CADORecordset();
    CADORecordset(const CADORecordset&) = delete;
    CADORecordset& operator=(const CADORecordset&) = delete;

    void SetConnection(CADODatabase& database);
    // Option 0 (unknown: any text, a select included, runs as a query), 1 (query), 2 (table),
    // 3 (stored procedure); any other gives false with nothing opened and a LastError text.
    bool Open(const std::string& sql = "", const DbParameters& params = {}, int option = 0);
    bool IsOpen() const;
    bool IsEof();
    void MoveNext();
    void Close();

    bool GetFieldValue(const std::string& name, std::string& value,
                       const char* dateFormat = nullptr);
    bool GetFieldValue(const std::string& name, double& value);
    bool GetFieldValue(const std::string& name, DbDateTime& value);
    // By 0-based index, for integer columns: NULL gives 0.
    bool GetFieldValue(SHORT index, LONG& value);

    const std::string& GetQuery() const { return query_; }
    // The failure code of the last operation that returned false.
    HRESULT GetLastErrorCode() const { return lastError_; }
    void dump_com_error(const _com_error& e);

  private:
    bool Field(const _variant_t& index, _variant_t& value);

    ComPtr<IRecordset> recordset_;
    ComPtr<IConnection> connection_;
    std::string query_;
    HRESULT lastError_ = S_OK;
};

// The text of a field value (booleans "是"/"否", currency "%.2f", dates in the locale or in
// `dateFormat`).
std::string FieldText(const VARIANT& value, const char* dateFormat = nullptr);
// False for a type that has no number.
bool FieldDouble(const VARIANT& value, double& out);
