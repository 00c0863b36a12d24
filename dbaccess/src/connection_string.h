// Connection-string helpers shared by the dispatch and the ODBC backend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "backend.h"

namespace dbaccess {

bool EqualsNoCase(std::string_view a, std::string_view b);

// The first pair with `key` (case-insensitive), as drivers take the first occurrence.
const ConnectionKey* FindKey(const std::vector<ConnectionKey>& keys, std::string_view key);

// Drops every pair with `key` (case-insensitive).
void RemoveKey(std::vector<ConnectionKey>& keys, std::string_view key);

// key=value pairs joined by ';', braces around each value that holds ';', '{', '}' or
// leading or trailing blanks ('}' doubled inside), so that no value can start another key.
std::string BuildConnectionString(const std::vector<ConnectionKey>& keys);

}  // namespace dbaccess
