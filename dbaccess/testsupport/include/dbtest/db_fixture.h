// Real databases for tests: a private ODBC configuration that registers a driver as
// "SQL Server", SQLite card databases, throwaway PostgreSQL clusters, and raw-ODBC reads that
// check tables independently of the code under test.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbtest {

enum class OdbcDriver { Sqlite, Postgres, FreeTds };

// Full path of the installed driver library (sqliteodbc, psqlODBC Unicode, FreeTDS).
std::string DriverLibrary(OdbcDriver driver);

// A scratch folder with an odbcinst.ini whose [SQL Server] names `sqlServer`'s library and an
// empty odbc.ini; ODBCSYSINI and ODBCINI point at them while the object lives (so the driver
// manager and child processes use them). The previous values come back and the folder goes on
// destruction. The driver manager reads its configuration once per process: every
// PrivateOdbc of one process must name the same driver (ctest runs each test alone).
class PrivateOdbc {
  public:
    explicit PrivateOdbc(OdbcDriver sqlServer);
    // [SQL Server] names `library`, which need not exist; an empty path registers no driver.
    explicit PrivateOdbc(const std::filesystem::path& sqlServerLibrary);
    ~PrivateOdbc();
    PrivateOdbc(const PrivateOdbc&) = delete;
    PrivateOdbc& operator=(const PrivateOdbc&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }

  private:
    std::filesystem::path folder_;
    std::optional<std::string> oldSysIni_;
    std::optional<std::string> oldIni_;
};

// "Driver={SQL Server};Server=...;Uid=...;Pwd=...;Database=..." (empty Uid and Pwd left out;
// values holding ';', braces or edge blanks braced).
std::string SqlServerString(const std::string& server, const std::string& user,
                            const std::string& password, const std::string& database);

// A SQLite database file in a scratch folder, made from a schema file with the sqlite3 tool
// (an empty database without one). Removed with its folder on destruction.
class SqliteCardDb {
  public:
    explicit SqliteCardDb(const std::filesystem::path& schemaFile = {});
    ~SqliteCardDb();
    SqliteCardDb(const SqliteCardDb&) = delete;
    SqliteCardDb& operator=(const SqliteCardDb&) = delete;

    const std::filesystem::path& File() const { return file_; }
    // Connection values for SqlServerString.
    std::string Server() const { return "(local)"; }
    std::string Database() const { return file_.string(); }
    std::string ConnectionString() const { return SqlServerString(Server(), "", "", Database()); }
    // Runs a script of statements with the sqlite3 tool.
    void Load(const std::filesystem::path& sqlFile) const;

  private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

// A throwaway PostgreSQL cluster: socket only (no TCP), trust for the user "postgres" and
// passwords (scram) for every other role, run as the system user postgres when the tests run
// as root. The owner stops it (immediate shutdown) and removes its folder on destruction.
class PostgresCluster {
  public:
    // Off: no flush to disk at commit (fast, for tests); Server: the server's own settings
    // (for benchmarks, where commits cost what they cost in production).
    enum class Durability { Off, Server };
    // Creates and starts a new cluster in a fresh folder under /tmp.
    explicit PostgresCluster(Durability durability = Durability::Off);
    ~PostgresCluster();
    PostgresCluster(PostgresCluster&& other) noexcept;
    PostgresCluster& operator=(PostgresCluster&&) = delete;
    PostgresCluster(const PostgresCluster&) = delete;

    // A running cluster in `folder`, left running on destruction.
    static PostgresCluster Attach(const std::filesystem::path& folder);
    // The cluster a ctest run shares (fixture "dbtest_postgres"; its pointer file is named by
    // VKTM_PG_CLUSTER); without that variable, a private one started on first use and
    // stopped when the process ends.
    static PostgresCluster& Shared();

    // Leaves the cluster running on destruction (the ctest fixture's start step).
    void Release() { owned_ = false; }
    void Stop();
    // Starts a stopped cluster again, with its databases as the stop left them.
    void Start();

    const std::filesystem::path& Folder() const { return folder_; }
    std::string SocketFolder() const;
    std::string User() const { return "postgres"; }

    // Creates database `name` (letters, digits, '_') and runs `schemaFile` in it with psql.
    void CreateDatabase(const std::string& name, const std::filesystem::path& schemaFile = {});
    void DropDatabase(const std::string& name);
    // Runs a SQL script in `database` as a DBA would (psql, stopping at the first error).
    struct ScriptResult {
        int exitCode;
        std::string output;
    };
    ScriptResult RunScript(const std::string& database, const std::filesystem::path& file) const;
    // A database name no other test process picks.
    static std::string UniqueName(std::string_view prefix);
    // Server=<socket folder>;Uid=postgres;Database=<database>.
    std::string ConnectionString(const std::string& database) const;

  private:
    struct AttachTag {};
    PostgresCluster(AttachTag, std::filesystem::path folder);
    void Psql(const std::string& database, const std::vector<std::string>& arguments) const;

    std::filesystem::path folder_;
    std::filesystem::path bin_;
    bool owned_ = false;
    bool running_ = false;
};

// Raw ODBC, independent of the code under test. Values come as UTF-8 text, SQL NULL as
// nullopt. Both throw std::runtime_error with the driver's diagnostics.
using Row = std::vector<std::optional<std::string>>;
std::vector<Row> Rows(const std::string& connectionString, const std::string& sql);
// The affected-row count.
long Exec(const std::string& connectionString, const std::string& sql);

// Card-system rows the flows book against: terminal 1 of manager 1000 on `port` as equipment
// `number`, and an open account `num` for `card` with nothing left on it.
inline void AddEquipment(const std::string& connectionString, int number, int port,
                         const std::string& table = "Equipment") {
    Exec(connectionString, "INSERT INTO " + table + " (EQUINO, ADDR, MANAGER, PORTNUM) VALUES (" +
                               std::to_string(number) + ", 1, 1000, " + std::to_string(port) + ")");
}
inline void AddAccount(const std::string& connectionString, int num, long card) {
    Exec(connectionString, "INSERT INTO AccountInfo (NUM, CARDNO, DESTROY, LEFTSUM) VALUES (" +
                               std::to_string(num) + ", " + std::to_string(card) + ", 0, 0)");
}

// A transaction on a connection of its own, open from construction to Commit or destruction
// (rollback): its locks make other sessions wait, for tests that line them up on purpose.
class HeldTransaction {
  public:
    HeldTransaction(const std::string& connectionString,
                    const std::vector<std::string>& statements);
    ~HeldTransaction();
    HeldTransaction(const HeldTransaction&) = delete;
    HeldTransaction& operator=(const HeldTransaction&) = delete;
    void Commit();

  private:
    struct Open;
    std::unique_ptr<Open> open_;
};

}  // namespace dbtest
