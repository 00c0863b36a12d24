// The ODBC headers, next to the runtime's types: unixODBC declares Windows-style ULONG and
// CHAR differently from the runtime, so they are renamed while its headers are read.
#pragma once

#define ULONG odbc_ULONG
#define CHAR odbc_CHAR
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#undef ULONG
#undef CHAR
#undef BOOL
