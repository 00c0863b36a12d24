/*
 * Sorts statement text by how a connection may run it, says how far each driver kind's prepared
 * statements can stand in for a direct run, and checks a prepared statement's parameter types
 * against those the server infers. KindOfStatement reads only the text and ReuseOf only the driver
 * kind. TypesOf records the bound C and SQL types, so that a later run can be compared with them.
 * CompareServerTypes asks the driver about each cast parameter in turn and stops at the first
 * answer that settles the outcome.
 */
#include "odbc_statement_reuse.h"

#include <cctype>
#include <string>

#include "connection_string.h"

namespace dbaccess::odbc {

RunKind KindOfStatement(std::string_view sql) {
    // A ';' anywhere, even a trailing one, makes the text Changing. So does text that is empty or
    // holds only blanks and '(', which the next check catches.
    if (sql.find(';') != std::string_view::npos)
        return RunKind::Changing;
    size_t start = sql.find_first_not_of(" \t\r\n(");
    if (start == std::string_view::npos)
        return RunKind::Changing;
    size_t end = start;
    // The verb is the run of letters after the leading blanks and '(': for "(select 1)" it is
    // "select", and for "WITH x AS ..." it is "WITH", which makes the text Changing.
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end])))
        ++end;
    const std::string verb(sql.substr(start, end - start));
    if (!EqualsNoCase(verb, "SELECT") && !EqualsNoCase(verb, "INSERT") &&
        !EqualsNoCase(verb, "UPDATE") && !EqualsNoCase(verb, "DELETE"))
        return RunKind::Changing;
    constexpr std::string_view kBlanks = " \t\r\n";
    // Every '*' must stand alone inside parentheses, with blanks allowed. "COUNT( * )" stays
    // Cached, while "SELECT *" (a 'T' before the star) or "t.*" (a '.') gives Direct at the first
    // such star.
    for (size_t star = sql.find('*'); star != std::string_view::npos;
         star = sql.find('*', star + 1)) {
        size_t before = sql.find_last_not_of(kBlanks, star - 1);  // the verb comes first
        size_t after = sql.find_first_not_of(kBlanks, star + 1);
        if (before == std::string_view::npos || sql[before] != '(' ||
            after == std::string_view::npos || sql[after] != ')')
            return RunKind::Direct;
    }
    return RunKind::Cached;
}

Reuse ReuseOf(DriverKind kind) {
    switch (kind) {
        case DriverKind::Sqlite:
            return Reuse::Prepared;
        case DriverKind::Postgres:
            return Reuse::TypeChecked;
        default:
            return Reuse::None;
    }
}

ParameterTypes TypesOf(const std::vector<Parameter>& bound) {
    ParameterTypes types;
    types.reserve(bound.size());
    for (const Parameter& p : bound)
        types.emplace_back(p.cType, p.sqlType);
    return types;
}

namespace {

// The SQL types psqlODBC casts a directly run parameter to.
bool IsCastType(SQLSMALLINT sqlType) {
    switch (sqlType) {
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_DECIMAL:
        case SQL_TYPE_TIMESTAMP:
            return true;
        default:
            return false;
    }
}

}  // namespace

ServerTypes CompareServerTypes(SQLHSTMT stmt, const std::vector<Parameter>& bound) {
    for (size_t i = 0; i < bound.size(); ++i) {
        const SQLSMALLINT expected = bound[i].sqlType;
        // Parameters of other SQL types are not cast on a direct run, so whatever type the server
        // infers for them cannot differ from it.
        if (!IsCastType(expected))
            continue;
        SQLSMALLINT type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        // SQLDescribeParam numbers parameters from 1, hence i + 1. A failed describe ends the
        // whole check as Unknown, even if the later parameters would agree.
        if (!SQL_SUCCEEDED(SQLDescribeParam(stmt, static_cast<SQLUSMALLINT>(i + 1), &type, &size,
                                            &digits, &nullable)))
            return ServerTypes::Unknown;
        // A server SQL_NUMERIC is taken as agreeing with a bound SQL_DECIMAL. Any other mismatch
        // returns Differ at once, without describing the rest.
        if (type != expected && !(expected == SQL_DECIMAL && type == SQL_NUMERIC))
            return ServerTypes::Differ;
    }
    return ServerTypes::Agree;
}

}  // namespace dbaccess::odbc
