// Result columns: what each becomes, and its values fetched as variants.
#pragma once

#include <string>

#include "odbc_headers.h"
#include "runtime/comptr.h"

namespace dbaccess::odbc {

// What a result column becomes.
enum class ColumnKind { Integer, Decimal, Real4, Real8, Timestamp, Time, Bool, Text, Binary };

struct Column {
    std::string name;
    ColumnKind kind = ColumnKind::Text;
    VARTYPE integerType = VT_I4;
};

// Throws DbError.
Column DescribeColumn(SQLHSTMT stmt, SQLUSMALLINT index);

// The value of column `index` of the current row (VT_NULL for NULL); throws DbError.
_variant_t FetchValue(SQLHSTMT stmt, SQLUSMALLINT index, const Column& column);

}  // namespace dbaccess::odbc
