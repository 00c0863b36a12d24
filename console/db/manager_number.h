// The manager number of the import pages goes into statements as a value. Text that is no
// integer fails the lookup, as it would fail as SQL, but it can never change a statement.
#pragma once

#include <string>

// False, with an ErrorLog entry and the LastError text saying why, when `text` (blanks
// around it allowed) is not a whole number.
bool ManagerNumber(const std::string& text, int& value);
