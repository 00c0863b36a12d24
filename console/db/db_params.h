// The parameters of a database import: where the card-system database is and which terminal
// of the equipment table is meant. All texts, as the operator typed them.
#pragma once

#include <string>

struct DbParams {
    std::string server;
    std::string user;
    std::string password;
    std::string database;
    std::string manager;  // manager machine number
    std::string port;     // serial port number of the equipment

    // The defaults of the trade page, the error-trade page and the operation-log page.
    static DbParams TradePage() { return {"(local)", "sa", "", "tm300", "1000", "1"}; }
    static DbParams ErrorTradePage() { return {"(local)", "sa", "", "tm300", "1000", "1"}; }
    static DbParams OperationLogPage() { return {"127.0.0.1", "sa", "", "tm300", "1000", ""}; }
};

// The line refusing parameters a lookup could not use, in the words a command page refuses a
// field with ("管理机编号不是数字：/srv/tm.db"); empty when they are usable. The port is read
// only when `withPort`.
std::string DbParamsRefusal(const DbParams& params, bool withPort);

// The ODBC driver name the card-system connection asks for; the vktm package registers
// FreeTDS under it.
inline constexpr const char* kSqlServerDriver = "SQL Server";

// "Driver={SQL Server};Server=...;Uid=...;Pwd=...;Database=..."; a value that holds ';', '{',
// '}' or blanks at its ends is braced, so that it cannot change the string's other keys.
std::string SqlServerConnectionString(const DbParams& params);

// The operator's line when no driver answers to that name: what to install.
std::string MissingDriverText();

// The Jet connection string of an operation-log file, with the same bracing of the path.
std::string JetConnectionString(const std::string& path, const std::string& password);

// A connection-string value, braced when it needs to be.
std::string ConnectionValue(const std::string& value);
