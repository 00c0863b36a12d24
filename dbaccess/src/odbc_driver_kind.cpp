/*
 * Tells which driver a connection string will load, before connecting. KindBeforeConnect takes the
 * Driver key, or else looks the DSN up among the registered data sources; SQLDataSources returns
 * that source's driver name in its description. The name is then resolved to a library path
 * through the registered driver list, and KindOfLibrary matches the lowered file name against
 * known fragments. Any lookup that fails falls back to Generic.
 */
#include "odbc_driver_kind.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "connection_string.h"
#include "odbc_text.h"

namespace dbaccess::odbc {

DriverKind KindOfLibrary(std::string_view library) {
    // The path is lowered once so matching ignores case. Only the part after the last slash is
    // tested, so a directory holding e.g. "sqlite" in its name does not decide the kind.
    std::string lower(library);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t slash = lower.find_last_of('/');
    std::string_view file = slash == std::string::npos ? std::string_view(lower)
                                                       : std::string_view(lower).substr(slash + 1);
    if (file.find("sqlite") != std::string_view::npos)
        return DriverKind::Sqlite;
    if (file.find("tdsodbc") != std::string_view::npos)
        return DriverKind::FreeTds;
    if (file.find("psqlodbc") != std::string_view::npos)
        return DriverKind::Postgres;
    return DriverKind::Generic;
}

namespace {

// The driver library the driver manager will load for `driver` (a registered name or a path).
std::optional<std::string> DriverLibrary(SQLHENV env, const std::string& driver) {
    // A value with a slash is taken as a library path and used as it stands, without consulting
    // the driver list.
    if (driver.find('/') != std::string::npos)
        return driver;
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[256];
        SQLWCHAR attributes[4096];
        SQLSMALLINT nameLength = 0, attributesLength = 0;
        SQLRETURN r = SQLDriversW(env, direction, name, 256, &nameLength, attributes, 4096,
                                  &attributesLength);
        if (!SQL_SUCCEEDED(r))
            return std::nullopt;
        // Each later call continues the enumeration. A failure, including SQL_NO_DATA after the
        // last entry, ends it with no result.
        direction = SQL_FETCH_NEXT;
        if (!EqualsNoCase(Utf8(name, static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0))),
                          driver))
            continue;
        // "key=value\0key=value\0\0"
        for (const SQLWCHAR* p = attributes; *p;) {
            size_t length = 0;
            while (p[length])
                ++length;
            std::string pair = Utf8(p, length);
            size_t eq = pair.find('=');
            // Only the "Driver" attribute names the library; a matching driver without one yields
            // nothing.
            if (eq != std::string::npos && EqualsNoCase(pair.substr(0, eq), "Driver"))
                return pair.substr(eq + 1);
            p += length + 1;
        }
        return std::nullopt;
    }
}

// The driver behind a DSN, by its registered name.
std::optional<std::string> DataSourceDriver(SQLHENV env, const std::string& dsn) {
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLWCHAR name[256];
        SQLWCHAR description[256];
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        SQLRETURN r = SQLDataSourcesW(env, direction, name, 256, &nameLength, description, 256,
                                      &descriptionLength);
        if (!SQL_SUCCEEDED(r))
            return std::nullopt;
        direction = SQL_FETCH_NEXT;
        if (EqualsNoCase(Utf8(name, static_cast<size_t>(std::max<SQLSMALLINT>(nameLength, 0))),
                         dsn))
            return Utf8(description,
                        static_cast<size_t>(std::max<SQLSMALLINT>(descriptionLength, 0)));
    }
}

}  // namespace

DriverKind KindBeforeConnect(SQLHENV env, const std::vector<ConnectionKey>& keys) {
    std::optional<std::string> driver;
    if (const ConnectionKey* k = FindKey(keys, "Driver"))
        driver = k->value;
    else if (const ConnectionKey* dsn = FindKey(keys, "DSN"))
        driver = DataSourceDriver(env, dsn->value);
    if (!driver)
        return DriverKind::Generic;
    std::optional<std::string> library = DriverLibrary(env, *driver);
    return library ? KindOfLibrary(*library) : DriverKind::Generic;
}

}  // namespace dbaccess::odbc
