// Databases reached through the ODBC driver manager (unixODBC), with the wide-character calls:
// our BSTRs and unixODBC's SQLWCHAR are both UTF-16 code units.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend.h"
#include "connection_string.h"
#include "dbaccess/interfaces.h"
#include "odbc_headers.h"
#include "odbc_statement_cache.h"
#include "runtime/datetime.h"

namespace dbaccess {

namespace {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be a UTF-16 code unit");

SQLWCHAR* Wide(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

std::string Utf8(const SQLWCHAR* text, size_t length) {
    return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

// One ODBC handle, freed with its type.
template <SQLSMALLINT Type>
class Handle {
  public:
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            h_ = std::exchange(other.h_, nullptr);
        }
        return *this;
    }
    ~Handle() { Reset(); }

    SQLHANDLE get() const { return h_; }
    SQLHANDLE* Receive() {
        Reset();
        return &h_;
    }
    void Reset() {
        if (h_ != SQL_NULL_HANDLE)
            SQLFreeHandle(Type, std::exchange(h_, nullptr));
    }

  private:
    SQLHANDLE h_ = SQL_NULL_HANDLE;
};

using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

struct DiagRecord {
    std::string state;
    long native = 0;
    std::string message;
};

std::vector<DiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<DiagRecord> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    for (SQLSMALLINT i = 1; i < 64; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> message(512);
        SQLSMALLINT length = 0;
        SQLRETURN r = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                                     static_cast<SQLSMALLINT>(message.size()), &length);
        if (r == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(message.size())) {
            message.resize(static_cast<size_t>(length) + 1);
            r = SQLGetDiagRecW(type, handle, i, state, &native, message.data(),
                               static_cast<SQLSMALLINT>(message.size()), &length);
        }
        if (!SQL_SUCCEEDED(r))
            break;
        size_t chars =
            std::min(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)), message.size() - 1);
        records.push_back({Utf8(state, 5), static_cast<long>(native), Utf8(message.data(), chars)});
    }
    return records;
}

std::string Describe(const std::vector<DiagRecord>& records, const char* call, SQLRETURN r) {
    std::string text;
    for (const DiagRecord& d : records) {
        if (d.message.empty() || text.find(d.message) != std::string::npos)
            continue;
        if (!text.empty())
            text += '\n';
        text += d.message;
    }
    if (text.empty())
        text = std::string(call) + " failed (return code " + std::to_string(r) +
               ") and the driver gave no diagnostics.";
    return text;
}

bool HasState(const std::vector<DiagRecord>& records, std::initializer_list<const char*> states) {
    for (const DiagRecord& d : records) {
        for (const char* s : states) {
            if (d.state == s)
                return true;
        }
    }
    return false;
}

// A duplicate of a unique key, as each server family says it: PostgreSQL's 23505, SQL Server's
// errors 2627 and 2601, SQLite's SQLITE_CONSTRAINT (19), which sqliteodbc passes as S1000.
bool BrokeUniqueKey(const std::vector<DiagRecord>& records) {
    for (const DiagRecord& d : records) {
        if (d.state == "23505" || (d.state == "23000" && (d.native == 2627 || d.native == 2601)) ||
            (d.native == 19 && d.message.find("UNIQUE constraint failed") != std::string::npos))
            return true;
    }
    return false;
}

// Throws the driver's diagnostics of a failed call.
void Check(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* call) {
    if (SQL_SUCCEEDED(r))
        return;
    const std::vector<DiagRecord> records = DiagRecords(type, handle);
    throw DbError(Describe(records, call, r),
                  BrokeUniqueKey(records) ? DB_E_INTEGRITYVIOLATION : E_FAIL);
}

// Attributes that some drivers do not offer ("optional feature not implemented", "invalid
// attribute"): the bounds they would set are then kept by other means or by the driver itself.
void CheckOptional(SQLRETURN r, SQLSMALLINT type, SQLHANDLE handle, const char* call) {
    if (SQL_SUCCEEDED(r))
        return;
    std::vector<DiagRecord> records = DiagRecords(type, handle);
    if (HasState(records, {"HYC00", "HY092", "S1C00", "S1092"}))
        return;
    throw DbError(Describe(records, call, r));
}

void Replace(std::string& text, std::string_view secret) {
    if (secret.empty())
        return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
        text.replace(at, secret.size(), "***");
    }
}

enum class DriverKind { Generic, Sqlite, FreeTds, Postgres };

// Drivers that need keys or handling of their own, known by their library's file name.
DriverKind KindOfLibrary(std::string_view library) {
    std::string lower(library);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t slash = lower.find_last_of('/');
    std::string_view file = slash == std::string::npos ? std::string_view(lower)
                                                       : std::string_view(lower).substr(slash + 1);
    if (file.find("sqlite") != std::string_view::npos)
        return DriverKind::Sqlite;
    if (file.find("tdsodbc") != std::string_view::npos)
        return DriverKind::FreeTds;
    if (file.find("psqlodbc") != std::string_view::npos)
        return DriverKind::Postgres;
    return DriverKind::Generic;
}

// The driver library the driver manager will load for `driver` (a registered name or a path).
std::optional<std::string> DriverLibrary(SQLHENV env, const std::string& driver) {
    if (driver.find('/') != std::string::npos)
        return driver;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[256];
        SQLWCHAR attributes[4096];
        SQLSMALLINT nameLength = 0, attributesLength = 0;
        SQLRETURN r = SQLDriversW(env, direction, name, 256, &nameLength, attributes, 4096,
                                  &attributesLength);
        if (!SQL_SUCCEEDED(r))
            return std::nullopt;
        direction = SQL_FETCH_NEXT;
        if (!EqualsNoCase(Utf8(name, static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0))),
                          driver))
            continue;
        // "key=value\0key=value\0\0"
        for (const SQLWCHAR* p = attributes; *p;) {
            size_t length = 0;
            while (p[length])
                ++length;
            std::string pair = Utf8(p, length);
            size_t eq = pair.find('=');
            if (eq != std::string::npos && EqualsNoCase(pair.substr(0, eq), "Driver"))
                return pair.substr(eq + 1);
            p += length + 1;
        }
        return std::nullopt;
    }
}

// The driver behind a DSN, by its registered name.
std::optional<std::string> DataSourceDriver(SQLHENV env, const std::string& dsn) {
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[256];
        SQLWCHAR description[256];
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        SQLRETURN r = SQLDataSourcesW(env, direction, name, 256, &nameLength, description, 256,
                                      &descriptionLength);
        if (!SQL_SUCCEEDED(r))
            return std::nullopt;
        direction = SQL_FETCH_NEXT;
        if (EqualsNoCase(Utf8(name, static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0))),
                         dsn))
            return Utf8(description,
                        static_cast<size_t>(std::max<SQLSMALLINT>(descriptionLength, 0)));
    }
}

DriverKind KindBeforeConnect(SQLHENV env, const std::vector<ConnectionKey>& keys) {
    std::optional<std::string> driver;
    if (const ConnectionKey* k = FindKey(keys, "Driver"))
        driver = k->value;
    else if (const ConnectionKey* dsn = FindKey(keys, "DSN"))
        driver = DataSourceDriver(env, dsn->value);
    if (!driver)
        return DriverKind::Generic;
    std::optional<std::string> library = DriverLibrary(env, *driver);
    return library ? KindOfLibrary(*library) : DriverKind::Generic;
}

// "(local)", alone or before ",port" or "\instance", is this machine's loopback address.
std::string LocalServer(const std::string& server) {
    constexpr std::string_view kLocal = "(local)";
    if (server.size() < kLocal.size() || !EqualsNoCase(server.substr(0, kLocal.size()), kLocal))
        return server;
    std::string rest = server.substr(kLocal.size());
    if (!rest.empty() && rest.front() != ',' && rest.front() != '\\')
        return server;
    return "127.0.0.1" + rest;
}

// The string handed to the driver. The SQLite driver reads no braces (so no value may hold
// ';' or a brace), has no logins, and waits 100 s on a locked file unless told otherwise;
// FreeTDS needs a port: their keys are adjusted here.
std::string DriverConnectionString(std::vector<ConnectionKey> keys, DriverKind kind,
                                   const Timeouts& timeouts) {
    // Drivers take the first occurrence of a key; later ones are dropped so that every reader
    // of the string agrees.
    std::vector<ConnectionKey> unique;
    for (ConnectionKey& k : keys) {
        if (!FindKey(unique, k.key))
            unique.push_back(std::move(k));
    }
    RemoveKey(unique, "Provider");
    for (ConnectionKey& k : unique) {
        if (EqualsNoCase(k.key, "Server"))
            k.value = LocalServer(k.value);
    }
    if (kind == DriverKind::FreeTds && !FindKey(unique, "Port")) {
        // FreeTDS picks no port for a server without one unless its configuration pins a
        // protocol version; a server named without ",port" or "\\instance" listens on 1433.
        const ConnectionKey* server = FindKey(unique, "Server");
        if (server && server->value.find_first_of(",\\") == std::string::npos)
            unique.push_back({"Port", "1433"});
    }
    if (kind == DriverKind::Sqlite) {
        RemoveKey(unique, "Uid");
        RemoveKey(unique, "Pwd");
        RemoveKey(unique, "Timeout");
        RemoveKey(unique, "NoCreat");
        for (const ConnectionKey& k : unique) {
            if (k.value.find_first_of(";{}") != std::string::npos)
                throw DbError("The SQLite driver cannot take the value of '" + k.key +
                                  "': it holds ';' or a brace.",
                              E_INVALIDARG);
        }
        // The busy wait on a locked file, in milliseconds: the statement bound.
        unique.push_back({"Timeout", std::to_string(timeouts.commandSeconds * 1000)});
        // A card database is never created by connecting to it.
        unique.push_back({"NoCreat", "1"});
    }
    return BuildConnectionString(unique);
}

// Bound parameter storage; it must stay in place until the statement has run.
struct Parameter {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    std::vector<char> data;
    SQLLEN indicator = SQL_NULL_DATA;
};

template <class T>
void Store(Parameter& p, const T& value) {
    p.data.resize(sizeof value);
    std::memcpy(p.data.data(), &value, sizeof value);
    p.indicator = static_cast<SQLLEN>(sizeof value);
}

// Exact numbers travel as decimal text with their precision and scale.
void StoreExact(Parameter& p, const VARIANT& value, size_t index) {
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        throw DbError("Parameter " + std::to_string(index + 1) + " is not a valid number.",
                      DISP_E_TYPEMISMATCH);
    std::string digits = Utf8FromBstr(text.bstrVal);
    VariantClear(&text);
    size_t point = digits.find('.');
    size_t scale = point == std::string::npos ? 0 : digits.size() - point - 1;
    size_t precision = static_cast<size_t>(
        std::count_if(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
    p.cType = SQL_C_CHAR;
    p.sqlType = SQL_DECIMAL;
    p.columnSize = std::max<size_t>({precision, scale, 1});
    p.digits = static_cast<SQLSMALLINT>(scale);
    p.data.assign(digits.begin(), digits.end());
    p.data.push_back('\0');
    p.indicator = static_cast<SQLLEN>(digits.size());
}

Parameter MakeParameter(const VARIANT& value, size_t index) {
    Parameter p;
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            p.data.assign(1, '\0');
            p.indicator = SQL_NULL_DATA;
            break;
        case VT_UI1:
        case VT_I2:
            p.cType = SQL_C_SSHORT;
            p.sqlType = SQL_SMALLINT;
            p.columnSize = 5;
            Store(p, static_cast<SQLSMALLINT>(value.vt == VT_UI1 ? value.bVal : value.iVal));
            break;
        case VT_I4:
            p.cType = SQL_C_SLONG;
            p.sqlType = SQL_INTEGER;
            p.columnSize = 10;
            Store(p, static_cast<SQLINTEGER>(value.lVal));
            break;
        case VT_UI4:
        case VT_I8:
            p.cType = SQL_C_SBIGINT;
            p.sqlType = SQL_BIGINT;
            p.columnSize = 19;
            Store(p, static_cast<SQLBIGINT>(value.vt == VT_UI4 ? value.ulVal : value.llVal));
            break;
        case VT_BOOL:
            p.cType = SQL_C_BIT;
            p.sqlType = SQL_BIT;
            p.columnSize = 1;
            Store(p, static_cast<unsigned char>(value.boolVal ? 1 : 0));
            break;
        case VT_R4:
        case VT_R8:
            p.cType = SQL_C_DOUBLE;
            p.sqlType = SQL_DOUBLE;
            p.columnSize = 15;
            Store(p, value.vt == VT_R4 ? static_cast<double>(value.fltVal) : value.dblVal);
            break;
        case VT_CY:
        case VT_DECIMAL:
            StoreExact(p, value, index);
            break;
        case VT_DATE: {
            SYSTEMTIME st{};
            if (!VariantTimeToSystemTime(value.date, &st))
                throw DbError("Parameter " + std::to_string(index + 1) +
                                  " holds a date outside the years 100 to 9999.",
                              DISP_E_OVERFLOW);
            SQL_TIMESTAMP_STRUCT ts{};
            ts.year = static_cast<SQLSMALLINT>(st.wYear);
            ts.month = st.wMonth;
            ts.day = st.wDay;
            ts.hour = st.wHour;
            ts.minute = st.wMinute;
            ts.second = st.wSecond;
            ts.fraction = static_cast<SQLUINTEGER>(st.wMilliseconds) * 1000000u;
            p.cType = SQL_C_TYPE_TIMESTAMP;
            p.sqlType = SQL_TYPE_TIMESTAMP;
            p.columnSize = 23;
            p.digits = 3;
            Store(p, ts);
            break;
        }
        case VT_BSTR: {
            UINT length = SysStringLen(value.bstrVal);
            size_t bytes = static_cast<size_t>(length) * sizeof(char16_t);
            p.cType = SQL_C_WCHAR;
            // Long texts need the long type on some servers (over 4000 characters).
            p.sqlType = length > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            p.columnSize = std::max<UINT>(length, 1);
            p.data.resize(bytes + sizeof(char16_t), '\0');
            if (bytes)
                std::memcpy(p.data.data(), value.bstrVal, bytes);
            p.indicator = static_cast<SQLLEN>(bytes);
            break;
        }
        default:
            throw DbError("Parameter " + std::to_string(index + 1) +
                              " has a type that cannot be bound (variant type " +
                              std::to_string(value.vt) + ").",
                          DISP_E_BADVARTYPE);
    }
    return p;
}

// What a result column becomes.
enum class ColumnKind { Integer, Decimal, Real4, Real8, Timestamp, Time, Bool, Text, Binary };

struct Column {
    std::string name;
    ColumnKind kind = ColumnKind::Text;
    VARTYPE integerType = VT_I4;
};

bool IsBooleanTypeName(const std::string& name) {
    return EqualsNoCase(name, "bool") || EqualsNoCase(name, "boolean") || EqualsNoCase(name, "bit");
}

bool StartsNoCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

Column DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT index) {
    std::vector<SQLWCHAR> name(256);
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN r = SQLDescribeColW(stmt, index, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                  &nameLength, &type, &size, &digits, &nullable);
    Check(r, SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
    if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
        name.resize(static_cast<size_t>(nameLength) + 1);
        r = SQLDescribeColW(stmt, index, name.data(), static_cast<SQLSMALLINT>(name.size()),
                            &nameLength, &type, &size, &digits, &nullable);
        Check(r, SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
    }
    Column column;
    column.name =
        Utf8(name.data(),
             std::min(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1));
    switch (type) {
        case SQL_TINYINT:
            column.kind = ColumnKind::Integer;
            column.integerType = VT_UI1;
            break;
        case SQL_SMALLINT:
            column.kind = ColumnKind::Integer;
            column.integerType = VT_I2;
            break;
        case SQL_INTEGER:
            column.kind = ColumnKind::Integer;
            column.integerType = VT_I4;
            break;
        case SQL_BIGINT:
            column.kind = ColumnKind::Integer;
            column.integerType = VT_I8;
            break;
        case SQL_DECIMAL:
        case SQL_NUMERIC:
            column.kind = ColumnKind::Decimal;
            break;
        case SQL_REAL:
            column.kind = ColumnKind::Real4;
            break;
        case SQL_FLOAT:
        case SQL_DOUBLE:
            column.kind = ColumnKind::Real8;
            break;
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIMESTAMP:
        case SQL_DATE:
        case SQL_TIMESTAMP:
            column.kind = ColumnKind::Timestamp;
            break;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            column.kind = ColumnKind::Time;
            break;
        case SQL_BIT:
            column.kind = ColumnKind::Bool;
            break;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            column.kind = ColumnKind::Binary;
            break;
        default:
            column.kind = ColumnKind::Text;
            break;
    }
    // Some drivers report booleans as short text, or exact numerics as text or floats (the
    // SQLite driver); the type name still says what the column holds.
    if (column.kind == ColumnKind::Text || column.kind == ColumnKind::Real4 ||
        column.kind == ColumnKind::Real8) {
        SQLWCHAR typeName[64] = {};
        SQLSMALLINT typeNameBytes = 0;
        r = SQLColAttributeW(stmt, index, SQL_DESC_TYPE_NAME, typeName, sizeof typeName,
                             &typeNameBytes, nullptr);
        if (SQL_SUCCEEDED(r)) {
            size_t chars = std::min<size_t>(
                static_cast<size_t>(std::max<SQLSMALLINT>(typeNameBytes, 0)) / sizeof(SQLWCHAR),
                63);
            std::string name = Utf8(typeName, chars);
            if (column.kind == ColumnKind::Text && IsBooleanTypeName(name))
                column.kind = ColumnKind::Bool;
            else if (StartsNoCase(name, "decimal") || StartsNoCase(name, "numeric"))
                column.kind = ColumnKind::Decimal;
        }
    }
    return column;
}

// The whole value of a long column, fetched piece by piece. False for NULL.
template <class Unit>
bool FetchPieces(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, size_t terminator,
                 std::basic_string<Unit>& out) {
    out.clear();
    std::vector<Unit> buffer(4096);
    const SQLLEN bufferBytes = static_cast<SQLLEN>(buffer.size() * sizeof(Unit));
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN r = SQLGetData(stmt, index, cType, buffer.data(), bufferBytes, &indicator);
        if (r == SQL_NO_DATA)
            return true;
        Check(r, SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            return false;
        const SQLLEN usable = bufferBytes - static_cast<SQLLEN>(terminator * sizeof(Unit));
        if (indicator == SQL_NO_TOTAL || indicator > usable) {
            out.append(buffer.data(), static_cast<size_t>(usable) / sizeof(Unit));
            continue;
        }
        out.append(buffer.data(), static_cast<size_t>(indicator) / sizeof(Unit));
        return true;
    }
}

template <class T>
bool FetchFixed(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, T& value) {
    SQLLEN indicator = 0;
    SQLRETURN r = SQLGetData(stmt, index, cType, &value, sizeof value, &indicator);
    Check(r, SQL_HANDLE_STMT, stmt, "SQLGetData");
    return indicator != SQL_NULL_DATA;
}

DbError BadValue(const Column& column, const std::string& what) {
    return DbError("The value of column '" + column.name + "' " + what + ".", DISP_E_OVERFLOW);
}

_variant_t FetchValue(SQLHSTMT stmt, SQLUSMALLINT index, const Column& column) {
    _variant_t v;
    v.vt = VT_NULL;
    switch (column.kind) {
        case ColumnKind::Integer: {
            SQLBIGINT n = 0;
            if (!FetchFixed(stmt, index, SQL_C_SBIGINT, n))
                return v;
            // A value wider than its declared type (SQLite stores any integer) stays whole.
            VARTYPE type = column.integerType;
            if ((type == VT_UI1 && (n < 0 || n > 255)) ||
                (type == VT_I2 && (n < INT16_MIN || n > INT16_MAX)) ||
                (type == VT_I4 && (n < INT32_MIN || n > INT32_MAX)))
                type = VT_I8;
            if (type != VT_I8)
                return _variant_t::Of(type, n);
            v.vt = VT_I8;
            v.llVal = n;
            return v;
        }
        case ColumnKind::Decimal: {
            std::string text;
            if (!FetchPieces(stmt, index, SQL_C_CHAR, 1, text))
                return v;
            _variant_t source = _variant_t::Text(text);
            _variant_t exact;
            if (FAILED(VariantChangeType(&exact, &source, 0, VT_DECIMAL)))
                throw BadValue(column, "is not a number that fits a decimal");
            return exact;
        }
        case ColumnKind::Real4: {
            float f = 0;
            if (!FetchFixed(stmt, index, SQL_C_FLOAT, f))
                return v;
            return _variant_t::Of(VT_R4, f);
        }
        case ColumnKind::Real8: {
            double d = 0;
            if (!FetchFixed(stmt, index, SQL_C_DOUBLE, d))
                return v;
            return _variant_t::Of(VT_R8, d);
        }
        case ColumnKind::Timestamp: {
            SQL_TIMESTAMP_STRUCT ts{};
            if (!FetchFixed(stmt, index, SQL_C_TYPE_TIMESTAMP, ts))
                return v;
            SYSTEMTIME st{};
            st.wYear = static_cast<WORD>(ts.year);
            st.wMonth = ts.month;
            st.wDay = ts.day;
            st.wHour = ts.hour;
            st.wMinute = ts.minute;
            st.wSecond = ts.second;
            st.wMilliseconds =
                static_cast<WORD>(std::min<SQLUINTEGER>(ts.fraction / 1000000u, 999));
            DATE date = 0;
            if (ts.year < 0 || !SystemTimeToVariantTime(&st, &date))
                throw BadValue(column, "is a date outside the years 100 to 9999");
            return _variant_t::Of(VT_DATE, date);
        }
        case ColumnKind::Time: {
            SQL_TIME_STRUCT t{};
            if (!FetchFixed(stmt, index, SQL_C_TYPE_TIME, t))
                return v;
            if (t.hour > 23 || t.minute > 59 || t.second > 59)
                throw BadValue(column, "is not a time of day");
            return _variant_t::Of(VT_DATE,
                                  (t.hour * 3600.0 + t.minute * 60.0 + t.second) / 86400.0);
        }
        case ColumnKind::Bool: {
            unsigned char bit = 0;
            if (!FetchFixed(stmt, index, SQL_C_BIT, bit))
                return v;
            return _variant_t::Of(VT_BOOL, bit != 0);
        }
        case ColumnKind::Text: {
            std::u16string text;
            if (!FetchPieces(stmt, index, SQL_C_WCHAR, 1, text))
                return v;
            v.vt = VT_BSTR;
            v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            return v;
        }
        case ColumnKind::Binary: {
            std::string bytes;
            if (!FetchPieces(stmt, index, SQL_C_BINARY, 0, bytes))
                return v;
            SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
            if (!array)
                throw DbError("Out of memory for the value of column '" + column.name + "'.",
                              E_OUTOFMEMORY);
            if (!bytes.empty())
                std::memcpy(array->pvData, bytes.data(), bytes.size());
            v.vt = VT_ARRAY | VT_UI1;
            v.parray = array;
            return v;
        }
    }
    return v;
}

bool IsPlainIdentifier(const std::string& part) {
    auto letter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    return !part.empty() && letter(part.front()) &&
           std::all_of(part.begin(), part.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// How a statement runs. Single data statements are prepared once and kept (Cached), except
// those with a '*' other than "(*)", whose columns may follow the table while a prepared one
// keeps those it was prepared with (Direct). Anything else (schema changes, settings, procedure
// calls, batches) runs directly and drops the kept statements, as it may change what they mean
// (Changing).
enum class RunKind { Cached, Direct, Changing };

RunKind KindOfStatement(std::string_view sql) {
    if (sql.find(';') != std::string_view::npos)
        return RunKind::Changing;
    size_t start = sql.find_first_not_of(" \t\r\n(");
    if (start == std::string_view::npos)
        return RunKind::Changing;
    size_t end = start;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
        ++end;
    const std::string verb(sql.substr(start, end - start));
    if (!EqualsNoCase(verb, "SELECT") && !EqualsNoCase(verb, "INSERT") &&
        !EqualsNoCase(verb, "UPDATE") && !EqualsNoCase(verb, "DELETE"))
        return RunKind::Changing;
    constexpr std::string_view kBlanks = " \t\r\n";
    for (size_t star = sql.find('*'); star != std::string_view::npos;
         star = sql.find('*', star + 1)) {
        size_t before = sql.find_last_not_of(kBlanks, star - 1);  // the verb comes first
        size_t after = sql.find_first_not_of(kBlanks, star + 1);
        if (before == std::string_view::npos || sql[before] != '(' ||
            after == std::string_view::npos || sql[after] != ')')
            return RunKind::Direct;
    }
    return RunKind::Cached;
}

// How far a driver's prepared statements can stand in for running the text directly. Those
// of the SQLite driver do the same; psqlODBC types the parameters of a direct run by their
// bound SQL types, but leaves those of a prepared statement to the server, so its statements
// are kept only for parameters whose type the server infers alike. Other drivers are untried:
// they run every statement directly.
enum class Reuse { None, Prepared, TypeChecked };

Reuse ReuseOf(DriverKind kind) {
    switch (kind) {
        case DriverKind::Sqlite:
            return Reuse::Prepared;
        case DriverKind::Postgres:
            return Reuse::TypeChecked;
        default:
            return Reuse::None;
    }
}

using ParameterTypes = std::vector<std::pair<SQLSMALLINT, SQLSMALLINT>>;  // C and SQL types

ParameterTypes TypesOf(const std::vector<Parameter>& bound) {
    ParameterTypes types;
    types.reserve(bound.size());
    for (const Parameter& p : bound)
        types.emplace_back(p.cType, p.sqlType);
    return types;
}

// The SQL types psqlODBC casts a directly run parameter to.
bool IsCastType(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_DECIMAL:
        case SQL_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

enum class ServerTypes { Agree, Differ, Unknown };

// Whether the server gives every cast parameter of the prepared `stmt` its bound type. Unknown
// when it cannot say: it cannot prepare the statement with untyped parameters.
ServerTypes CompareServerTypes(SQLHSTMT stmt, const std::vector<Parameter>& bound) {
    for (size_t i = 0; i < bound.size(); ++i) {
        const SQLSMALLINT expected = bound[i].sqlType;
        if (!IsCastType(expected))
            continue;
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeParam(stmt, static_cast<SQLUSMALLINT>(i + 1), &type, &size,
                                            &digits, &nullable)))
            return ServerTypes::Unknown;
        if (type != expected && !(expected == SQL_DECIMAL && type == SQL_NUMERIC))
            return ServerTypes::Differ;
    }
    return ServerTypes::Agree;
}

// A statement prepared once and run again with new parameters, or the finding that its text
// runs directly with parameters of these types.
struct PreparedStatement {
    StmtHandle stmt;  // none when it runs directly
    // The types it was prepared, or found to run directly, for: a run with other types is
    // judged anew (psqlODBC's server plans with the types inferred on the first run).
    ParameterTypes parameterTypes;
    long timeoutSeconds = -1;                    // the bound last set on it
    std::optional<std::vector<Column>> columns;  // its result's, once described
};

constexpr size_t kCachedStatements = 32;
using PreparedStatements = StatementCache<PreparedStatement>;

// The handle one call runs on. A cached statement goes back to the cache closed, with no
// parameters bound, after a run that went well, and is dropped (freed) after one that did not,
// so that a broken handle is never reused. A statement of its own is freed after the call.
class StatementRun {
  public:
    explicit StatementRun(PreparedStatements& cache) : cache_(cache) {}
    StatementRun(const StatementRun&) = delete;
    StatementRun& operator=(const StatementRun&) = delete;
    ~StatementRun() {
        if (!prepared_)
            return;
        SQLHSTMT stmt = prepared_->stmt.get();
        if (!succeeded_ || !SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_CLOSE)) ||
            !SQL_SUCCEEDED(SQLFreeStmt(stmt, SQL_RESET_PARAMS)))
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

class OdbcBackend final : public Backend {
  public:
    OdbcBackend(const std::vector<ConnectionKey>& keys, const Timeouts& timeouts)
        : commandSeconds_(timeouts.commandSeconds) {
        SQLRETURN r = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env_.Receive());
        if (!SQL_SUCCEEDED(r))
            throw DbError("The ODBC driver manager could not make an environment.");
        r = SQLSetEnvAttr(env_.get(), SQL_ATTR_ODBC_VERSION,
                          reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), 0);
        Check(r, SQL_HANDLE_ENV, env_.get(), "SQLSetEnvAttr");

        std::string password;
        if (const ConnectionKey* pwd = FindKey(keys, "Pwd"))
            password = pwd->value;
        DriverKind kind = KindBeforeConnect(env_.get(), keys);
        Connect(DriverConnectionString(keys, kind, timeouts), timeouts, password);
        if (kind != DriverKind::Sqlite && DbmsName() == "SQLite") {
            // Registered under a name that hides it: connect again with its own keys.
            Disconnect();
            Connect(DriverConnectionString(keys, DriverKind::Sqlite, timeouts), timeouts, password);
        }
        quote_ = IdentifierQuote();
        reuse_ = ReuseOf(KindOfLibrary(DriverFile()));
    }

    ~OdbcBackend() override {
        if (inTransaction_) {
            SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
            SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                               reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
        }
        Disconnect();
    }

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
        run.Succeeded();
        return total;
    }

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
        if (r != SQL_NO_DATA)
            Check(SQLNumResultCols(stmt, &columns), SQL_HANDLE_STMT, stmt, "SQLNumResultCols");
        // Statements before the selection in a batch give results without columns.
        while (columns == 0) {
            r = SQLMoreResults(stmt);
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
            for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i)
                row.push_back(FetchValue(stmt, i, described[i - 1]));
            result.rows.push_back(std::move(row));
        }
        run.Succeeded();
        return result;
    }

    void BeginTrans() override {
        if (inTransaction_)
            throw DbError("A transaction is already open on this connection.");
        SetAutocommit(false);
        inTransaction_ = true;
    }

    void CommitTrans() override { EndTransaction(SQL_COMMIT); }
    void RollbackTrans() override { EndTransaction(SQL_ROLLBACK); }

    void SetCommandTimeout(long seconds) override { commandSeconds_ = seconds; }

  private:
    void Connect(const std::string& text, const Timeouts& timeouts, const std::string& password) {
        SQLRETURN r = SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), dbc_.Receive());
        Check(r, SQL_HANDLE_ENV, env_.get(), "SQLAllocHandle");
        auto seconds = reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(timeouts.loginSeconds));
        r = SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_LOGIN_TIMEOUT, seconds, SQL_IS_UINTEGER);
        CheckOptional(r, SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr");
        r = SQLSetConnectAttrW(dbc_.get(), SQL_ATTR_CONNECTION_TIMEOUT, seconds, SQL_IS_UINTEGER);
        CheckOptional(r, SQL_HANDLE_DBC, dbc_.get(), "SQLSetConnectAttr");

        std::u16string wide = Utf16FromUtf8(text);
        r = SQLDriverConnectW(dbc_.get(), nullptr, Wide(wide), SQL_NTS, nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
        std::fill(wide.begin(), wide.end(), u'\0');
        if (!SQL_SUCCEEDED(r)) {
            std::string description =
                Describe(DiagRecords(SQL_HANDLE_DBC, dbc_.get()), "SQLDriverConnect", r);
            Replace(description, password);
            dbc_.Reset();
            throw DbError(description);
        }
        connected_ = true;
    }

    void Disconnect() {
        cache_.Clear();
        if (connected_)
            SQLDisconnect(dbc_.get());
        connected_ = false;
        dbc_.Reset();
    }

    // What the driver says about `what`; nothing when the call fails (its return code goes to
    // *result, its diagnostics stay on the connection).
    std::optional<std::string> TryInfo(SQLUSMALLINT what, SQLRETURN* result = nullptr) {
        SQLWCHAR buffer[256] = {};
        SQLSMALLINT bytes = 0;
        const SQLRETURN r = SQLGetInfoW(dbc_.get(), what, buffer, sizeof buffer, &bytes);
        if (result)
            *result = r;
        if (!SQL_SUCCEEDED(r))
            return std::nullopt;
        return Utf8(buffer, std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(bytes, 0)) /
                                                 sizeof(SQLWCHAR),
                                             255));
    }

    std::string Info(SQLUSMALLINT what) {
        SQLRETURN r = SQL_SUCCESS;
        std::optional<std::string> info = TryInfo(what, &r);
        Check(r, SQL_HANDLE_DBC, dbc_.get(), "SQLGetInfo");
        return std::move(*info);
    }

    std::string DbmsName() { return Info(SQL_DBMS_NAME); }

    // The driver library's file name; empty when the driver does not say.
    std::string DriverFile() { return TryInfo(SQL_DRIVER_NAME).value_or(""); }

    std::string IdentifierQuote() {
        std::string q = Info(SQL_IDENTIFIER_QUOTE_CHAR);
        return q == " " ? std::string() : q;
    }

    // A table or procedure name by dotted parts: a plain identifier stays as it is, so that
    // the database folds its case as in any statement; any other part is quoted.
    std::string QuotedName(const std::string& name) const {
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
        run.bound.reserve(params.size());
        for (size_t i = 0; i < params.size(); ++i)
            run.bound.push_back(MakeParameter(params[i], i));
        const RunKind kind = reuse_ == Reuse::None ? RunKind::Direct : KindOfStatement(sql);
        if (kind == RunKind::Changing)
            cache_.Clear();
        PreparedStatement* prepared = kind == RunKind::Cached ? Cached(sql, run.bound) : nullptr;
        if (prepared) {
            run.UseCached(sql, *prepared);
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
        for (size_t i = 0; i < run.bound.size(); ++i) {
            Parameter& p = run.bound[i];
            SQLRETURN r =
                SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, p.cType,
                                 p.sqlType, p.columnSize, p.digits, p.data.data(),
                                 static_cast<SQLLEN>(p.data.size()), &p.indicator);
            Check(r, SQL_HANDLE_STMT, stmt, "SQLBindParameter");
        }
        SQLRETURN r;
        if (prepared) {
            r = SQLExecute(stmt);
            if (r != SQL_NO_DATA)
                Check(r, SQL_HANDLE_STMT, stmt, "SQLExecute");
        } else {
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
        if (prepared && prepared->parameterTypes != types) {
            cache_.Remove(sql);
            prepared = nullptr;
        }
        if (!prepared) {
            std::optional<PreparedStatement> fresh = Prepare(sql, bound);
            if (!fresh)
                return nullptr;
            fresh->parameterTypes = std::move(types);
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
        SetTimeout(prepared.stmt.get());
        prepared.timeoutSeconds = commandSeconds_;
        std::u16string wide = Utf16FromUtf8(sql);
        r = SQLPrepareW(prepared.stmt.get(), Wide(wide), static_cast<SQLINTEGER>(wide.size()));
        Check(r, SQL_HANDLE_STMT, prepared.stmt.get(), "SQLPrepare");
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

    void SetTimeout(SQLHSTMT stmt) {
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
        if (!inTransaction_)
            throw DbError("No transaction is open on this connection.");
        inTransaction_ = false;
        SQLRETURN r = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), completion);
        std::optional<DbError> failure;
        if (!SQL_SUCCEEDED(r)) {
            failure = DbError(Describe(DiagRecords(SQL_HANDLE_DBC, dbc_.get()), "SQLEndTran", r));
            if (completion == SQL_COMMIT)
                SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
        }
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
    DbcHandle dbc_;
    bool connected_ = false;
    bool inTransaction_ = false;
    long commandSeconds_;
    std::string quote_;
    Reuse reuse_ = Reuse::None;
    PreparedStatements cache_{kCachedStatements};
};

}  // namespace

std::unique_ptr<Backend> OpenOdbc(const std::vector<ConnectionKey>& keys, const Timeouts& t) {
    return std::make_unique<OdbcBackend>(keys, t);
}

}  // namespace dbaccess
