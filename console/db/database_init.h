// A ready embedded card-system database: a new SQLite file with the tables and the demo rows,
// from the schema files installed with the program (share/vktm/schema beside its bin/).
#pragma once

#include <string>

#include "log_sink.h"

// The folder that holds sqlite.sql and demo-sqlite.sql for this program.
std::string SchemaFolder();

// Makes `path` a card-system database; a file there must be empty (it is never overwritten).
// Says what it made, or why not, in one line. 0 on failure, with nothing left behind.
int InitDatabase(const std::string& path, LogSink& log);
