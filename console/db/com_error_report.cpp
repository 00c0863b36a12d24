/*
 * Turns a COM error into one ErrorLog entry and a LastError text, both at level 2. CodeMeaning
 * tries the runtime's known texts first, then the database provider's own code, then a numbered
 * fallback.
 */
#include "com_error_report.h"

#include <cstdio>

#include "db_failure_text.h"
#include "dbaccess/interfaces.h"
#include "error_log.h"
#include "last_error.h"

namespace {

constexpr int kLevel = 2;

// The database objects' own code the runtime does not know.
const char* DatabaseText(HRESULT hr) {
    return hr == DB_E_NODRIVER ? "Provider cannot be found. It may not be properly installed."
                               : nullptr;
}

}  // namespace

std::string CodeMeaning(HRESULT hr) {
    if (const char* text = KnownErrorText(hr))
        return text;
    if (const char* text = DatabaseText(hr))
        return text;
    const auto code = static_cast<uint32_t>(hr);
    char text[48];
    // Codes from 0x80040200 to 0x8004FFFF are numbered from the range's start, so 0x80040205 gives
    // "IDispatch error #5". Any other code prints as "Unknown error 0x" followed by its hex
    // digits, unpadded.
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

// The log entry keeps the full report with the SQL, while LastError gets only the code's reason
// and the driver text.
void DumpComError(const char* function, const _com_error& e, const std::string& sql) {
    ErrorLog::WriteEntry(function, ComErrorReport(e, sql), std::nullopt, kLevel);
    LastError::Set(WithReason(e.Error(), DriverText(e)), kLevel);
}
