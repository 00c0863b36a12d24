// The Connection and Recordset components.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"
#include "dbaccess/interfaces.h"
#include "runtime/server.h"
#include "statement_text.h"

namespace dbaccess {

// How a Recordset of this library reaches the backend of a Connection of this library.
struct IBackendOwner : IUnknown {
    static constexpr IID iid = MakeGuid("CCC99EBC-67C0-4A81-A08F-3F6E4481441D");
    // nullptr while the connection is closed.
    virtual Backend* ActiveBackend() = 0;
};

// Opens the backend a connection string names: a Jet 4 file for the Jet provider, the ODBC
// driver manager otherwise. Non-empty `user` and `password` replace Uid and Pwd.
std::unique_ptr<Backend> OpenBackend(const std::string& connectionString, const std::string& user,
                                     const std::string& password, const Timeouts& timeouts);

class Connection final : public ComObject<IConnection, ISupportErrorInfo, IBackendOwner> {
  public:
    using ComObject::ComObject;

    HRESULT Open(BSTR connectionString, BSTR user, BSTR password) override;
    HRESULT Close() override;
    HRESULT get_State(LONG* state) override;
    HRESULT Execute(BSTR sql, ULONG paramCount, const VARIANT* params,
                    LONG* recordsAffected) override;
    HRESULT BeginTrans(LONG* level) override;
    HRESULT CommitTrans() override;
    HRESULT RollbackTrans() override;
    HRESULT get_ConnectionTimeout(LONG* seconds) override;
    HRESULT put_ConnectionTimeout(LONG seconds) override;
    HRESULT get_CommandTimeout(LONG* seconds) override;
    HRESULT put_CommandTimeout(LONG seconds) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;
    Backend* ActiveBackend() override { return backend_.get(); }

  private:
    std::unique_ptr<Backend> backend_;
    StatementTexts statements_;
    Timeouts timeouts_;
    bool inTransaction_ = false;
};

class Recordset final : public ComObject<IRecordset, ISupportErrorInfo> {
  public:
    using ComObject::ComObject;

    HRESULT Open(BSTR source, IConnection* connection, LONG commandType, ULONG paramCount,
                 const VARIANT* params) override;
    HRESULT Close() override;
    HRESULT get_State(LONG* state) override;
    HRESULT get_EOF(VARIANT_BOOL* eof) override;
    HRESULT MoveNext() override;
    HRESULT get_FieldCount(LONG* count) override;
    HRESULT get_FieldName(LONG index, BSTR* name) override;
    HRESULT GetValue(VARIANT index, VARIANT* value) override;

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  private:
    std::optional<ResultSet> result_;
    size_t row_ = 0;
};

// Runs `body`; a DbError or any other exception becomes the method's failure code with error
// information from `source`.
template <class Body>
HRESULT Guarded(std::string_view source, REFIID iid, Body&& body) {
    try {
        return body();
    } catch (const DbError& e) {
        return ReportError(e.hr, source, e.what(), iid);
    } catch (const std::bad_alloc&) {
        return ReportError(E_OUTOFMEMORY, source, "Out of memory.", iid);
    } catch (const std::exception& e) {
        return ReportError(E_FAIL, source, e.what(), iid);
    }
}

}  // namespace dbaccess
