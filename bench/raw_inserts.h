// Single-row insert-and-commit transactions through the ODBC driver manager and nothing else:
// the pace the console's import is measured against.
#pragma once

#include <string>

// Rows per second for `rows` transactions on the card-system TradeList table.
double RawInsertsPerSecond(const std::string& connection, int rows);
