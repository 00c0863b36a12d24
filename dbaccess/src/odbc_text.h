// Text to and from the driver manager's wide calls: our BSTRs and unixODBC's SQLWCHAR are both
// UTF-16 code units.
#pragma once

#include <string>
#include <string_view>

#include "odbc_headers.h"
#include "runtime/comptr.h"

namespace dbaccess::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be a UTF-16 code unit");

inline SQLWCHAR* Wide(std::u16string& text) {
    return reinterpret_cast<SQLWCHAR*>(text.data());
}

inline std::string Utf8(const SQLWCHAR* text, size_t length) {
    return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(text), length));
}

}  // namespace dbaccess::odbc
