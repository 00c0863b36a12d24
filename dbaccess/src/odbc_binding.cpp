/*
 * Turns each VARIANT statement parameter into a Parameter: the C and SQL types, column size and
 * digits that SQLBindParameter takes, plus a byte buffer and a length indicator. Fixed-size values
 * are copied raw by Store, currency and decimal values travel as decimal text, dates as ODBC
 * timestamps, and strings as their UTF-16 code units unchanged. Each Parameter owns its bytes, and
 * the caller keeps it in place while the driver reads them. Any variant type without a case throws
 * DbError naming the 1-based parameter.
 */
#include "odbc_binding.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "backend.h"
#include "runtime/datetime.h"

namespace dbaccess::odbc {

namespace {

// Copies the value's bytes raw and sets the indicator to their size; the driver reads this memory
// directly, so T has to be plain data.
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
    // The digits come from VariantChangeType's own text form of the value.
    if (FAILED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        throw DbError("Parameter " + std::to_string(index + 1) + " is not a valid number.",
                      DISP_E_TYPEMISMATCH);
    std::string digits = Utf8FromBstr(text.bstrVal);
    VariantClear(&text);
    // The scale counts characters after the point, and the precision counts digits only: "-123.45"
    // gives scale 2 and precision 5, and "7" gives 0 and 1. A sign is never counted.
    size_t point = digits.find('.');
    size_t scale = point == std::string::npos ? 0 : digits.size() - point - 1;
    size_t precision = static_cast<size_t>(
        std::count_if(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }));
    p.cType = SQL_C_CHAR;
    p.sqlType = SQL_DECIMAL;
    // The column size is at least 1 and never below the scale; for example, "0.05" gives precision
    // 3 and scale 2, so the size is 3.
    p.columnSize = std::max<size_t>({precision, scale, 1});
    p.digits = static_cast<SQLSMALLINT>(scale);
    p.data.assign(digits.begin(), digits.end());
    // A terminating zero follows the digits, while the indicator counts only the digits.
    p.data.push_back('\0');
    p.indicator = static_cast<SQLLEN>(digits.size());
}

}  // namespace

Parameter MakeParameter(const VARIANT& value, size_t index) {
    Parameter p;
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            // A null still gets one byte of storage, so the bound pointer is not null; only the
            // indicator marks the value as NULL, with the default character types.
            p.data.assign(1, '\0');
            p.indicator = SQL_NULL_DATA;
            break;
        case VT_UI1:
        case VT_I2:
            p.cType = SQL_C_SSHORT;
            p.sqlType = SQL_SMALLINT;
            p.columnSize = 5;
            // A byte widens to a short exactly.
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
            // An unsigned 32-bit value can exceed INTEGER, so it travels as BIGINT.
            Store(p, static_cast<SQLBIGINT>(value.vt == VT_UI4 ? value.ulVal : value.llVal));
            break;
        case VT_BOOL:
            p.cType = SQL_C_BIT;
            p.sqlType = SQL_BIT;
            p.columnSize = 1;
            // VARIANT_TRUE is -1; any nonzero value is sent as 1.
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
            // Milliseconds become the nanosecond fraction that ODBC uses, so 250 ms gives
            // 250000000; 3 digits matches that precision.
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
            // The column size counts characters and is at least 1, even for an empty string.
            p.columnSize = std::max<UINT>(length, 1);
            // One extra zero char16_t terminates the text, and the indicator leaves it out: "abc"
            // has 8 bytes of data and an indicator of 6.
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

}  // namespace dbaccess::odbc
