/*
 * Sets up ODBC and SQLite for tests. It finds the installed driver libraries, writes a private
 * odbcinst.ini and odbc.ini and points the driver manager's environment variables at them, builds
 * connection strings with braced values, and fills SQLite files through the sqlite3 tool.
 * PrivateOdbc saves ODBCSYSINI and ODBCINI when it is built and puts them back when it is
 * destroyed. A function-local static ties every PrivateOdbc in one process to the first library
 * path. Each scratch folder is removed by the object that made it.
 */
#include "dbtest/db_fixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "process.h"

namespace fs = std::filesystem;

namespace dbtest {

namespace {

// An unset variable comes back as nullopt rather than an empty string, so Restore can tell "unset"
// apart from "set to empty".
std::optional<std::string> Getenv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// A value that was present before is written back with overwrite on; a variable that was absent
// before is removed again.
void Restore(const char* name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

// An empty value never needs braces; "a;b", " x" or "y\t" do.
bool NeedsBraces(const std::string& value) {
    return value.find_first_of(";{}") != std::string::npos ||
           (!value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                               value.back() == ' ' || value.back() == '\t'));
}

std::string Value(const std::string& value) {
    if (!NeedsBraces(value))
        return value;
    // Only '}' is doubled inside the braces, so "a}b" becomes "{a}}b}".
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}')
            out += '}';
    }
    return out + "}";
}

}  // namespace

std::string DriverLibrary(OdbcDriver driver) {
    // Any driver other than Sqlite or Postgres maps to the FreeTDS library.
    const char* file = driver == OdbcDriver::Sqlite     ? "libsqlite3odbc.so"
                       : driver == OdbcDriver::Postgres ? "psqlodbcw.so"
                                                        : "libtdsodbc.so";
    std::error_code ec;
    // The first entry of /usr/lib whose odbc subfolder holds the file wins, in whatever order the
    // directory lists. A missing /usr/lib only sets ec and skips the loop.
    for (const fs::directory_entry& dir : fs::directory_iterator("/usr/lib", ec)) {
        fs::path candidate = dir.path() / "odbc" / file;
        if (fs::exists(candidate, ec))
            return candidate.string();
    }
    fs::path plain = fs::path("/usr/lib/odbc") / file;
    if (fs::exists(plain, ec))
        return plain.string();
    throw std::runtime_error(std::string("ODBC driver library not installed: ") + file);
}

PrivateOdbc::PrivateOdbc(OdbcDriver sqlServer) : PrivateOdbc(fs::path(DriverLibrary(sqlServer))) {}

PrivateOdbc::PrivateOdbc(const fs::path& sqlServerLibrary)
    : oldSysIni_(Getenv("ODBCSYSINI")), oldIni_(Getenv("ODBCINI")) {
    // The driver manager reads its configuration once per process.
    static std::optional<fs::path> first;
    // A second instance naming the same path is allowed. `first` is recorded before the folder is
    // made, so a later failure in this constructor still binds the process to this path.
    if (first && *first != sqlServerLibrary)
        throw std::logic_error(
            "one process can register only one driver as \"SQL Server\" (the driver manager "
            "keeps the first configuration it reads); run such tests in separate processes, "
            "as ctest does");
    first = sqlServerLibrary;
    folder_ = MakeScratchFolder("vkodbc");
    std::ofstream ini(folder_ / "odbcinst.ini");
    // An empty path leaves odbcinst.ini empty, so no "SQL Server" driver resolves.
    if (!sqlServerLibrary.empty())
        ini << "[SQL Server]\nDriver=" << sqlServerLibrary.string() << "\n";
    ini.close();
    // Creates the empty odbc.ini that ODBCINI points at.
    std::ofstream(folder_ / "odbc.ini").flush();
    ::setenv("ODBCSYSINI", folder_.c_str(), 1);
    ::setenv("ODBCINI", (folder_ / "odbc.ini").c_str(), 1);
}

PrivateOdbc::~PrivateOdbc() {
    Restore("ODBCSYSINI", oldSysIni_);
    Restore("ODBCINI", oldIni_);
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

std::string SqlServerString(const std::string& server, const std::string& user,
                            const std::string& password, const std::string& database) {
    // Example: SqlServerString("(local)", "", "", "/tmp/vkdb-x/card.db") gives "Driver={SQL
    // Server};Server=(local);Database=/tmp/vkdb-x/card.db". Database is always appended, even when
    // empty.
    std::string text = "Driver={SQL Server};Server=" + Value(server);
    if (!user.empty())
        text += ";Uid=" + Value(user);
    if (!password.empty())
        text += ";Pwd=" + Value(password);
    return text + ";Database=" + Value(database);
}

SqliteCardDb::SqliteCardDb(const fs::path& schemaFile)
    : folder_(MakeScratchFolder("vkdb")), file_(folder_ / "card.db") {
    if (schemaFile.empty())
        std::ofstream(file_, std::ios::binary).flush();
    else
        Load(schemaFile);
}

SqliteCardDb::~SqliteCardDb() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

void SqliteCardDb::Load(const fs::path& sqlFile) const {
    if (!fs::exists(sqlFile))
        throw std::runtime_error("no such SQL file: " + sqlFile.string());
    // The script is fed as standard input. With -bail, sqlite3 stops at the first failing
    // statement, and RunChecked throws on its nonzero exit or after 60 s.
    RunChecked({"sqlite3", "-bail", file_.string()}, 60, sqlFile);
}

}  // namespace dbtest
