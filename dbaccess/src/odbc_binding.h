// Statement parameters as the driver reads them.
#pragma once

#include <vector>

#include "odbc_headers.h"
#include "runtime/comptr.h"

namespace dbaccess::odbc {

// Bound parameter storage; it must stay in place until the statement has run.
struct Parameter {
    SQLSMALLINT cType = SQL_C_CHAR;
    SQLSMALLINT sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 1;
    SQLSMALLINT digits = 0;
    std::vector<char> data;
    SQLLEN indicator = SQL_NULL_DATA;
};

// The storage for parameter `index` (0-based); throws DbError for a value that cannot be bound.
Parameter MakeParameter(const VARIANT& value, size_t index);

}  // namespace dbaccess::odbc
