/*
 * Maps ODBC result columns to variant kinds and fetches a row's values. DescribeColumn reads a
 * column's SQL type and picks a ColumnKind; for text or floating columns it refines that kind from
 * the driver's type name. FetchValue then reads the current row's value with the C type that kind
 * implies and builds the variant. Driver failures throw DbError through Check, and a value that
 * does not fit its variant throws BadValue's error. FetchValue follows only the Column it is
 * given, so columns are described before their values are fetched.
 */
#include "odbc_fetch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "backend.h"
#include "connection_string.h"
#include "odbc_diagnostics.h"
#include "odbc_text.h"
#include "runtime/datetime.h"

namespace dbaccess::odbc {

namespace {

bool IsBooleanTypeName(const std::string& name) {
    // Matched case-insensitively against the driver's type name, and only for columns first
    // classed as text.
    return EqualsNoCase(name, "bool") || EqualsNoCase(name, "boolean") || EqualsNoCase(name, "bit");
}

bool StartsNoCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

Column DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT index) {
    std::vector<SQLWCHAR> name(256);
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLRETURN r = SQLDescribeColW(stmt, index, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                  &nameLength, &type, &size, &digits, &nullable);
    Check(r, SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
    // nameLength is the full name length in characters. When the name did not fit, the buffer
    // grows to that length plus the terminator and the column is described again.
    if (nameLength >= static_cast<SQLSMALLINT>(name.size())) {
        name.resize(static_cast<size_t>(nameLength) + 1);
        r = SQLDescribeColW(stmt, index, name.data(), static_cast<SQLSMALLINT>(name.size()),
                            &nameLength, &type, &size, &digits, &nullable);
        Check(r, SQL_HANDLE_STMT, stmt, "SQLDescribeCol");
    }
    Column column;
    // The clamp keeps a negative or oversized length within the characters actually written.
    column.name =
        Utf8(name.data(),
             std::min(static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1));
    // Integer kinds also record the variant type of their declared width. Any type not listed,
    // character types included, becomes text.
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
            // For this attribute the buffer length and the returned length are in bytes, so the
            // count is divided by the size of SQLWCHAR and capped at 63 to leave the terminator.
            size_t chars = std::min<size_t>(
                static_cast<size_t>(std::max<SQLSMALLINT>(typeNameBytes, 0)) / sizeof(SQLWCHAR),
                63);
            std::string name = Utf8(typeName, chars);
            // A text column named like "bool" becomes Bool. A text or float column whose type name
            // begins with "decimal" or "numeric" becomes Decimal, so its digits are fetched as
            // text and kept exact.
            if (column.kind == ColumnKind::Text && IsBooleanTypeName(name))
                column.kind = ColumnKind::Bool;
            else if (StartsNoCase(name, "decimal") || StartsNoCase(name, "numeric"))
                column.kind = ColumnKind::Decimal;
        }
    }
    return column;
}

namespace {

// The whole value of a long column, fetched piece by piece. False for NULL.
template <class Unit>
bool FetchPieces(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, size_t terminator,
                 std::basic_string<Unit>& out) {
    // terminator is the number of units the driver reserves for a terminator in each piece: one
    // for character data, zero for binary.
    out.clear();
    std::vector<Unit> buffer(4096);
    const SQLLEN bufferBytes = static_cast<SQLLEN>(buffer.size() * sizeof(Unit));
    for (;;) {
        SQLLEN indicator = 0;
        SQLRETURN r = SQLGetData(stmt, index, cType, buffer.data(), bufferBytes, &indicator);
        // SQL_NO_DATA means every piece has been returned, so what was gathered is the value.
        if (r == SQL_NO_DATA)
            return true;
        Check(r, SQL_HANDLE_STMT, stmt, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            return false;
        const SQLLEN usable = bufferBytes - static_cast<SQLLEN>(terminator * sizeof(Unit));
        // When the driver cannot give the total, or the remainder exceeds the buffer, this piece
        // fills the buffer except for the terminator, and the loop asks for the next piece. E.g.
        // 10000 bytes of text in a 4096-byte buffer come as 4095, then 4095, then the last 1810.
        if (indicator == SQL_NO_TOTAL || indicator > usable) {
            out.append(buffer.data(), static_cast<size_t>(usable) / sizeof(Unit));
            continue;
        }
        // On the last piece the indicator gives the bytes still left, all of them in the buffer.
        out.append(buffer.data(), static_cast<size_t>(indicator) / sizeof(Unit));
        return true;
    }
}

template <class T>
bool FetchFixed(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT cType, T& value) {
    SQLLEN indicator = 0;
    SQLRETURN r = SQLGetData(stmt, index, cType, &value, sizeof value, &indicator);
    Check(r, SQL_HANDLE_STMT, stmt, "SQLGetData");
    // A NULL value leaves the caller's variant as VT_NULL.
    return indicator != SQL_NULL_DATA;
}

DbError BadValue(const Column& column, const std::string& what) {
    return DbError("The value of column '" + column.name + "' " + what + ".", DISP_E_OVERFLOW);
}

}  // namespace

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
            // E.g. a SMALLINT column returning 40000 is out of the VT_I2 range, so the value
            // becomes VT_I8 rather than being cut.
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
            // VariantChangeType parses the text as VT_DECIMAL. Text that is not a number, or is
            // out of decimal range, fails and is reported as DISP_E_OVERFLOW.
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
            // The ODBC fraction is in nanoseconds; dividing by a million gives milliseconds,
            // capped at 999.
            st.wMilliseconds =
                static_cast<WORD>(std::min<SQLUINTEGER>(ts.fraction / 1000000u, 999));
            DATE date = 0;
            // A negative year would not survive the cast to WORD, so it is rejected here, and
            // SystemTimeToVariantTime refuses the dates it cannot represent.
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
            // A time becomes the fraction of a day that a DATE uses: e.g. 06:00:00 gives 21600 /
            // 86400 = 0.25.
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
            // The text is copied into a BSTR with its explicit length, so embedded null characters
            // are kept.
            v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            return v;
        }
        case ColumnKind::Binary: {
            std::string bytes;
            if (!FetchPieces(stmt, index, SQL_C_BINARY, 0, bytes))
                return v;
            // A zero-based byte vector of the value's length; the copy is skipped for an empty
            // value.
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

}  // namespace dbaccess::odbc
