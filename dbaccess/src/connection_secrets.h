// Drivers echo the connection string in their messages. A text made from them loses every
// password key with its value as a whole (never by searching for the secret itself, which
// garbles words that happen to hold a short password).
#pragma once

#include <string>
#include <string_view>

namespace dbaccess {

// `text` without its "Pwd=..." and "Password=..." pairs (any case, braced values whole).
std::string WithoutPasswords(std::string_view text);

}  // namespace dbaccess
