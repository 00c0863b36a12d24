// The platform's database objects: one connection and one forward-walked query result,
// created by class identifier. Callers include this header only; they never link the library.
//
// Two kinds of connection string:
//   Driver={SQL Server};Server=...;Uid=...;Pwd=...;Database=...
//       goes to the ODBC driver manager (whatever is registered as "SQL Server" answers);
//       Server=(local) means 127.0.0.1.
//   Provider=Microsoft.Jet.OLEDB.4.0;Data Source=FILE;Jet OLEDB:Database Password=...
//       opens a Jet 4 file read-only (selections only).
//
// Every failing call returns a failure code and installs error information whose description
// says what went wrong (the driver's diagnostics for ODBC). No call waits without a bound.
#pragma once

#include "runtime/unknown.h"
#include "runtime/variant.h"

inline constexpr CLSID CLSID_Connection = MakeGuid("DAC8B20C-76D0-4A91-A26C-A5876C12EFA6");
inline constexpr CLSID CLSID_Recordset = MakeGuid("574CA81E-6D75-4980-9308-384309D8C277");

// State of a connection or a recordset.
constexpr LONG adStateClosed = 0;
constexpr LONG adStateOpen = 1;

// What the source text of IRecordset::Open is.
constexpr LONG adCmdText = 1;        // a statement
constexpr LONG adCmdTable = 2;       // a table name: all its rows
constexpr LONG adCmdStoredProc = 4;  // a stored procedure name
constexpr LONG adCmdUnknown = 8;     // a statement

// A statement would have stored a duplicate of a unique key. Other constraint failures keep
// E_FAIL, so a caller that relies on a unique key can tell a duplicate by this code alone.
constexpr HRESULT DB_E_INTEGRITYVIOLATION = static_cast<HRESULT>(0x80040E2F);

// The driver the connection string names is not registered, or its library cannot be loaded:
// no database was reached. The description is the driver manager's.
constexpr HRESULT DB_E_NODRIVER = static_cast<HRESULT>(0x800A0E7A);

// Why a connection could not be opened, as far as the driver's diagnostics tell; the
// description is the driver's. Other failures of Open keep their codes.
constexpr HRESULT DB_E_CONNECTREFUSED = static_cast<HRESULT>(0x80040F10);  // nothing listens
constexpr HRESULT DB_E_CONNECTTIMEOUT = static_cast<HRESULT>(0x80040F11);  // no answer in time
constexpr HRESULT DB_E_LOGINFAILED = static_cast<HRESULT>(0x80040F12);     // user or password
constexpr HRESULT DB_E_NODATABASE = static_cast<HRESULT>(0x80040F13);  // no such database (file)
constexpr HRESULT DB_E_NOHOST = static_cast<HRESULT>(0x80040F14);      // the host name is unknown
constexpr HRESULT DB_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040F15);  // any other reason

// A database file locked by another program stayed locked for the whole busy wait (at connect
// or in a statement).
constexpr HRESULT DB_E_LOCKED = static_cast<HRESULT>(0x80040F16);

// Why a statement failed, where a caller must tell the database's fault from the statement's:
// the connection is gone (the server stopped, the network broke), the statement's time ran out,
// or a value was refused (out of range, not of the column's type). Other failures keep E_FAIL.
constexpr HRESULT DB_E_CONNECTIONLOST = static_cast<HRESULT>(0x80040F17);
constexpr HRESULT DB_E_STATEMENTTIMEOUT = static_cast<HRESULT>(0x80040F18);
constexpr HRESULT DB_E_DATAERROR = static_cast<HRESULT>(0x80040F19);

// Statement parameters: one VARIANT per "?" marker, in order. VT_EMPTY and VT_NULL bind NULL;
// VT_I2, VT_I4, VT_UI4, VT_I8, VT_UI1, VT_BOOL, VT_R8, VT_CY, VT_DECIMAL, VT_DATE and VT_BSTR
// bind as their SQL types (currency and decimals exactly, dates as timestamps).
struct IConnection : IUnknown {
    static constexpr IID iid = MakeGuid("A6791E2A-1AC3-43BB-A587-3333333000D6");

    // Opens the connection synchronously. Non-empty user and password replace the string's
    // Uid and Pwd. Fails when already open.
    virtual HRESULT Open(BSTR connectionString, BSTR user, BSTR password) = 0;
    // Closes when open (rolling back an open transaction); S_OK when already closed.
    virtual HRESULT Close() = 0;
    virtual HRESULT get_State(LONG* state) = 0;
    // Runs one statement that returns no rows; *recordsAffected may be null.
    virtual HRESULT Execute(BSTR sql, ULONG paramCount, const VARIANT* params,
                            LONG* recordsAffected) = 0;
    // One transaction at a time; *level (may be null) becomes 1.
    virtual HRESULT BeginTrans(LONG* level) = 0;
    virtual HRESULT CommitTrans() = 0;
    virtual HRESULT RollbackTrans() = 0;
    // Seconds; the login bound (default 15) applies to the next Open, the statement bound
    // (default 30) to every later statement. 0 is refused: no wait is unbounded.
    virtual HRESULT get_ConnectionTimeout(LONG* seconds) = 0;
    virtual HRESULT put_ConnectionTimeout(LONG seconds) = 0;
    virtual HRESULT get_CommandTimeout(LONG* seconds) = 0;
    virtual HRESULT put_CommandTimeout(LONG seconds) = 0;
};

// A query result fetched whole at Open (a static, client-side snapshot) and walked forward.
struct IRecordset : IUnknown {
    static constexpr IID iid = MakeGuid("8FCCDB4A-B85E-4F0E-B356-395509C5FC85");

    // Runs `source` (see adCmd*) on an open connection. Closes a previous result first.
    virtual HRESULT Open(BSTR source, IConnection* connection, LONG commandType, ULONG paramCount,
                         const VARIANT* params) = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT get_State(LONG* state) = 0;
    // VARIANT_TRUE past the last row (at once for an empty result). Fails when closed.
    virtual HRESULT get_EOF(VARIANT_BOOL* eof) = 0;
    // Fails at the end and when closed.
    virtual HRESULT MoveNext() = 0;
    virtual HRESULT get_FieldCount(LONG* count) = 0;
    virtual HRESULT get_FieldName(LONG index, BSTR* name) = 0;
    // The current row's field by name (VT_BSTR, case-insensitive) or 0-based index (an
    // integer type). SQL NULL is VT_NULL. Values: integers as VT_I2/VT_I4/VT_I8/VT_UI1, exact
    // numerics as VT_DECIMAL, money as VT_CY (Jet currency), floats as VT_R4/VT_R8, dates and
    // timestamps as VT_DATE, text as VT_BSTR, booleans and bits as VT_BOOL.
    // DISP_E_BADINDEX (with a description naming the field) for an unknown field; fails at
    // the end and when closed.
    virtual HRESULT GetValue(VARIANT index, VARIANT* value) = 0;
};
