/*
 * Reads query results through a COM recordset and converts field values to text, doubles, dates
 * and longs. Open closes any earlier result, maps an option number to a command type and opens the
 * trimmed query on the connection taken from a CADODatabase; callers then step with IsEof and
 * MoveNext and read fields by name or index. FieldText and FieldDouble convert by variant type,
 * treating empty and null as empty text or 0. Failures in Open and the field readers are caught,
 * kept in lastError_ and logged with the query, while IsEof and MoveNext let the COM error
 * propagate.
 */
#include "ado_recordset.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "com_error_report.h"
#include "last_error.h"
#include "runtime/datetime.h"
#include "runtime/server.h"

namespace {

// An all-blank string trims to empty text.
std::string TrimLeadingBlanks(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : text.substr(first);
}

// snprintf cuts output beyond 63 characters; a currency value in "%.2f" needs at most 19, e.g. the
// largest is 922337203685477.58 with a sign.
std::string Printf(const char* format, auto value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Goes from the variant date to calendar fields and formats them with strftime; an invalid date
// gives empty text, and so does a result over 255 bytes, because strftime then returns 0.
std::string FormattedDate(DATE date, const char* format) {
    SYSTEMTIME st{};
    if (!VariantTimeToSystemTime(date, &st))
        return {};
    std::tm fields{};
    fields.tm_year = st.wYear - 1900;
    fields.tm_mon = st.wMonth - 1;
    fields.tm_mday = st.wDay;
    fields.tm_hour = st.wHour;
    fields.tm_min = st.wMinute;
    fields.tm_sec = st.wSecond;
    fields.tm_wday = st.wDayOfWeek;
    char text[256];
    const size_t n = std::strftime(text, sizeof text, format, &fields);
    return std::string(text, n);
}

// The error of a field read whose value has another type than the one asked for.
_com_error TypeMismatch(const std::string& name, const char* wanted) {
    // Reports the mismatch, then takes the thread's current error info, if there is any, into the
    // returned error so its description travels with the code.
    ReportError(DISP_E_TYPEMISMATCH, "CADORecordset", "字段 " + name + " 的值不是" + wanted + "。");
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK)
        info = nullptr;
    return _com_error(DISP_E_TYPEMISMATCH, info);
}

}  // namespace

// Text for display: empty and null give "", currency shows two decimals (cyVal.int64 123456 is
// 12.3456 and prints "12.35"), dates use the given strftime format or else the locale form,
// booleans give "是" or "否", and any other type goes through a conversion to BSTR, giving empty
// text if that fails.
std::string FieldText(const VARIANT& value, const char* dateFormat) {
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return {};
        case VT_I2:
            return std::to_string(value.iVal);
        case VT_UI1:
            return std::to_string(value.bVal);
        case VT_INT:
            return std::to_string(value.intVal);
        case VT_I4:
            return std::to_string(value.lVal);
        case VT_UI4:
            return std::to_string(value.ulVal);
        case VT_CY:
            return Printf("%.2f", static_cast<double>(value.cyVal.int64) / 10000.0);
        case VT_DATE:
            return dateFormat ? FormattedDate(value.date, dateFormat)
                              : DateToLocaleText(value.date);
        case VT_BSTR:
            return Utf8FromBstr(value.bstrVal);
        case VT_BOOL:
            return value.boolVal ? "是" : "否";
        default: {
            _variant_t text;
            if (FAILED(VariantChangeType(text.Receive(), &value, 0, VT_BSTR)))
                return {};
            return Utf8FromBstr(text.bstrVal);
        }
    }
}

// Returns false only for a type it cannot convert; empty and null read as 0 and succeed.
bool FieldDouble(const VARIANT& value, double& out) {
    switch (value.vt) {
        case VT_EMPTY:
        case VT_NULL:
            out = 0.0;
            return true;
        case VT_I2:
        case VT_UI2:  // both read as signed
            out = value.iVal;
            return true;
        case VT_I4:
        case VT_INT:
            out = value.lVal;
            return true;
        case VT_UI4:
        case VT_UINT:
            out = value.ulVal;
            return true;
        case VT_I8:
            out = static_cast<double>(value.llVal);
            return true;
        case VT_I1:
        case VT_UI1:  // both read as signed
            out = value.cVal;
            return true;
        case VT_R4:
            out = value.fltVal;
            return true;
        case VT_R8:
            out = value.dblVal;
            return true;
        case VT_CY:
            // Currency is an integer scaled by 10000, so 1234500 reads as 123.45.
            out = static_cast<double>(value.cyVal.int64) / 10000.0;
            return true;
        case VT_BSTR:
        case VT_DECIMAL: {
            // The whole decimal, not only its low 32 bits: amounts beyond 42 million stay right.
            _variant_t number;
            // Text that is not a number fails here, and the caller then logs a type mismatch.
            if (FAILED(VariantChangeType(number.Receive(), &value, 0, VT_R8)))
                return false;
            out = number.dblVal;
            return true;
        }
        default:
            return false;
    }
}

// A failed creation leaves recordset_ empty; Open creates it again and reports a second failure.
CADORecordset::CADORecordset() {
    try {
        recordset_ = ComPtr<IRecordset>::Create(CLSID_Recordset);
    } catch (const _com_error&) {
        // Open reports it.
    }
}

// A null database leaves no connection, so Open passes an empty one.
CADORecordset::CADORecordset(CADODatabase* database) : CADORecordset() {
    if (database)
        SetConnection(*database);
}

CADORecordset::~CADORecordset() {
    Close();
}

// Taken once: a later AttachConnection on the database, which replaces its pointer, is not seen by
// this recordset.
void CADORecordset::SetConnection(CADODatabase& database) {
    connection_ = database.Connection();
}

// Options 0 and 1 both mean adCmdUnknown; an option outside 0 to 3, such as 4, fails with
// E_INVALIDARG and a level-2 LastError text but writes no log entry.
bool CADORecordset::Open(const std::string& sql, const DbParameters& params, int option) {
    Close();
    // Option 0 takes any text as a query, a select included; the others say what the text is.
    LONG commandType = 0;
    switch (option) {
        case 0:
        case 1:
            commandType = adCmdUnknown;
            break;
        case 2:
            commandType = adCmdTable;
            break;
        case 3:
            commandType = adCmdStoredProc;
            break;
        default:
            lastError_ = E_INVALIDARG;
            LastError::Set("记录集的打开方式 " + std::to_string(option) + " 无效（应为 0 到 3）。",
                           2);
            return false;
    }
    // An empty sql reopens the last query kept in query_.
    if (!sql.empty())
        query_ = TrimLeadingBlanks(sql);
    try {
        if (!recordset_)
            recordset_ = ComPtr<IRecordset>::Create(CLSID_Recordset);
        _bstr_t source(query_);
        recordset_.Call(&IRecordset::Open, source.get(), connection_.get(), commandType,
                        static_cast<ULONG>(params.size()),
                        params.empty() ? nullptr : static_cast<const VARIANT*>(params.data()));
        return true;
    } catch (const _com_error& e) {
        dump_com_error(e);
        return false;
    }
}

bool CADORecordset::IsOpen() const {
    LONG state = adStateClosed;
    return recordset_ && SUCCEEDED(recordset_->get_State(&state)) && state != adStateClosed;
}

// Unlike the field reads, errors propagate as _com_error; any value other than VARIANT_FALSE
// counts as the end.
bool CADORecordset::IsEof() {
    VARIANT_BOOL eof = VARIANT_TRUE;
    recordset_.Call(&IRecordset::get_EOF, &eof);
    return eof != VARIANT_FALSE;
}

void CADORecordset::MoveNext() {
    recordset_.Call(&IRecordset::MoveNext);
}

void CADORecordset::Close() {
    if (IsOpen())
        recordset_->Close();
}

// Used by every GetFieldValue overload: a failed read is logged here, and the overloads then
// return false with their output argument untouched.
bool CADORecordset::Field(const _variant_t& index, _variant_t& value) {
    try {
        recordset_.Call(&IRecordset::GetValue, static_cast<VARIANT>(index), value.Receive());
        return true;
    } catch (const _com_error& e) {
        dump_com_error(e);
        return false;
    }
}

bool CADORecordset::GetFieldValue(const std::string& name, std::string& value,
                                  const char* dateFormat) {
    _variant_t field;
    if (!Field(_variant_t::Text(name), field))
        return false;
    value = FieldText(field, dateFormat);
    return true;
}

bool CADORecordset::GetFieldValue(const std::string& name, double& value) {
    _variant_t field;
    if (!Field(_variant_t::Text(name), field))
        return false;
    if (!FieldDouble(field, value)) {
        // A value that converts to no number is logged as a type mismatch naming the field.
        dump_com_error(TypeMismatch(name, "数值"));
        return false;
    }
    return true;
}

bool CADORecordset::GetFieldValue(const std::string& name, DbDateTime& value) {
    _variant_t field;
    if (!Field(_variant_t::Text(name), field))
        return false;
    // Empty and null give a default DbDateTime and succeed; any other type that is not a date
    // fails.
    if (field.vt == VT_EMPTY || field.vt == VT_NULL) {
        value = DbDateTime{};
        return true;
    }
    if (field.vt != VT_DATE) {
        dump_com_error(TypeMismatch(name, "日期时间"));
        return false;
    }
    value = DbDateTime{field.date, false};
    return true;
}

// Reads by column position, the index sent as a 2-byte integer variant.
bool CADORecordset::GetFieldValue(SHORT index, LONG& value) {
    _variant_t field;
    if (!Field(_variant_t::Of(VT_I2, index), field))
        return false;
    // Types that may exceed 32 bits or are not integers go through a checked conversion, so e.g. a
    // VT_I8 of 5000000000 fails the conversion and the read returns false.
    switch (field.vt) {
        case VT_EMPTY:
        case VT_NULL:
            value = 0;
            break;
        case VT_I8:
        case VT_UI4:
        case VT_UI8:
        case VT_DECIMAL:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_BSTR: {
            // A value that is no number or does not fit is a failed read, never a 0 or a
            // truncated number that would be booked.
            _variant_t number;
            const HRESULT hr = VariantChangeType(number.Receive(), &field, 0, VT_I4);
            if (FAILED(hr)) {
                dump_com_error(_com_error(hr));
                return false;
            }
            value = number.lVal;
            break;
        }
        default:
            value = field.lVal;  // integer columns: the low 32 bits of the payload
            break;
    }
    return true;
}

// Same path as the database's: keeps the code and logs it with query_, the trimmed text last
// opened.
void CADORecordset::dump_com_error(const _com_error& e) {
    lastError_ = e.Error();
    DumpComError("CADORecordset::dump_com_error", e, query_);
}
