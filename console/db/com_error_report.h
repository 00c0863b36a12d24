// The error report of the database wrappers: one ErrorLog entry, then LastError holds the
// description alone.
#pragma once

#include <string>

#include "runtime/comptr.h"

// "Code meaning = ...\n\tDescription = ...\n\tSQL = ..."
std::string ComErrorReport(const _com_error& e, const std::string& sql);
void DumpComError(const char* function, const _com_error& e, const std::string& sql);
// The system's text for a code, as the report's "Code meaning".
std::string CodeMeaning(HRESULT hr);
