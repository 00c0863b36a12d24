// The error report of the database wrappers: one ErrorLog entry, then LastError holds the
// description alone.
#pragma once

#include <string>

#include "runtime/comptr.h"

// "Code meaning = ...\n\tDescription = ...\n\tSQL = ..."
std::string ComErrorReport(const _com_error& e, const std::string& sql);
// The error's description, or the code's text when it has none.
std::string DriverText(const _com_error& e);
// The ErrorLog entry; LastError gets the description (after the reason's line for a locked
// file).
void DumpComError(const char* function, const _com_error& e, const std::string& sql);
// The system's text for a code, as the report's "Code meaning".
std::string CodeMeaning(HRESULT hr);
