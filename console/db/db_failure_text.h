// What the operator reads when the database cannot be reached or a file stays locked: the
// reason in Chinese first, the driver's own words after it.
#pragma once

#include <optional>
#include <string>

#include "runtime/types.h"

// "无法连接数据库服务器 X（数据库 Y）：REASON" for a connect failure whose reason the database
// objects named (the server and database read from `connectionString`); none for other codes.
std::optional<std::string> ConnectFailureLine(HRESULT hr, const std::string& connectionString);

// The line for a database file that another program keeps locked.
std::string LockedFileLine();

// `driverText` after the Chinese line its code has (a lock), or alone.
std::string WithReason(HRESULT hr, const std::string& driverText);

// The value of `key` in a connection string as the console builds them ("{...}" values
// unbraced, "}}" inside as one '}'); empty when the key is not there.
std::string ConnectionStringValue(const std::string& text, const std::string& key);
