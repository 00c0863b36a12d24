#include "com_error_report.h"

#include <cstdio>

#include "db_failure_text.h"
#include "dbaccess/interfaces.h"
#include "error_log.h"
#include "last_error.h"

namespace {

constexpr int kLevel = 2;

const char* SystemText(HRESULT hr) {
    switch (hr) {
        case E_FAIL:
            return "Unspecified error";
        case E_NOTIMPL:
            return "Not implemented";
        case E_NOINTERFACE:
            return "No such interface supported";
        case E_POINTER:
            return "Invalid pointer";
        case E_UNEXPECTED:
            return "Catastrophic failure";
        case E_OUTOFMEMORY:
            return "Not enough memory resources are available to complete this operation.";
        case E_INVALIDARG:
            return "The parameter is incorrect.";
        case E_ACCESSDENIED:
            return "Access is denied.";
        case REGDB_E_CLASSNOTREG:
            return "Class not registered";
        case DISP_E_TYPEMISMATCH:
            return "Type mismatch.";
        case DISP_E_BADINDEX:
            return "Invalid index.";
        case DISP_E_OVERFLOW:
            return "Out of present range.";
        case DB_E_NODRIVER:
            return "Provider cannot be found. It may not be properly installed.";
        default:
            return nullptr;
    }
}

}  // namespace

std::string CodeMeaning(HRESULT hr) {
    if (const char* text = SystemText(hr))
        return text;
    const auto code = static_cast<uint32_t>(hr);
    char text[48];
    if (code >= 0x80040200u && code <= 0x8004FFFFu)
        std::snprintf(text, sizeof text, "IDispatch error #%u", code - 0x80040200u);
    else
        std::snprintf(text, sizeof text, "Unknown error 0x%0X", code);
    return text;
}

std::string ComErrorReport(const _com_error& e, const std::string& sql) {
    return "Code meaning = " + CodeMeaning(e.Error()) + "\n\tDescription = " + e.Description() +
           "\n\tSQL = " + sql;
}

std::string DriverText(const _com_error& e) {
    // A failure without a description still needs a text the operator can read.
    return e.Description().empty() ? e.ErrorMessage() : e.Description();
}

void DumpComError(const char* function, const _com_error& e, const std::string& sql) {
    ErrorLog::WriteEntry(function, ComErrorReport(e, sql), std::nullopt, kLevel);
    LastError::Set(WithReason(e.Error(), DriverText(e)), kLevel);
}
