// Single-row insert-and-commit transactions through the ODBC driver manager and nothing else:
// the pace the console's import is measured against.
#pragma once

#include <chrono>
#include <string>

// Seconds for `rows` transactions on the card-system TradeList table, timed as the console's
// import is: from connecting (and preparing) to the last commit. Each row carries a trade key
// of its own, so the unique index does the same work as for a booking. With `pause`, the
// transactions come that far apart, as records come off a line, and the pauses are not counted.
double RawInsertSeconds(const std::string& connection, int rows,
                        std::chrono::microseconds pause = {});
