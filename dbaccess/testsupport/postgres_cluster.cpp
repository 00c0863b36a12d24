/*
 * Creates, starts, stops and attaches to throwaway PostgreSQL clusters built from the newest
 * installed server, and drives psql over the cluster's Unix socket to make, drop and fill
 * databases. owned_ decides whether destruction stops the server and deletes the folder. running_
 * makes Start and Stop do nothing when the cluster is already in the wanted state. Shared lazily
 * builds one cluster per process, either attached through a pointer file or private and owned.
 * Every external program runs through RunCommand or RunChecked. Server binaries run as the system
 * user postgres when the process is root.
 */
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "dbtest/db_fixture.h"
#include "process.h"

namespace fs = std::filesystem;

namespace dbtest {

namespace {

// kStartSeconds bounds initdb and pg_ctl start. kPsqlSeconds bounds each psql run.
constexpr int kStartSeconds = 60;
constexpr int kPsqlSeconds = 60;

// The bin folder of the newest installed server version.
fs::path ServerBin() {
    fs::path best;
    int bestVersion = -1;
    std::error_code ec;
    for (const fs::directory_entry& dir : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        // A folder name that is not a number reads as 0. Because bestVersion starts at -1, such a
        // folder still counts if it holds initdb. Example: folders 14 and 16 that both have
        // bin/initdb give 16/bin.
        int version = std::atoi(dir.path().filename().c_str());
        if (version > bestVersion && fs::exists(dir.path() / "bin" / "initdb", ec)) {
            bestVersion = version;
            best = dir.path() / "bin";
        }
    }
    if (best.empty())
        throw std::runtime_error("no PostgreSQL server found under /usr/lib/postgresql");
    return best;
}

// The server refuses to run as root: its folders belong to the system user postgres.
void GiveToPostgres(const fs::path& path) {
    // Outside root, the folders already belong to the running user and nothing changes hands.
    if (::geteuid() != 0)
        return;
    passwd* pw = ::getpwnam("postgres");
    if (!pw)
        throw std::runtime_error("no system user postgres");
    if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to postgres");
}

bool IsPlainName(const std::string& name) {
    // Names are spliced into CREATE and DROP DATABASE unquoted, so only 1 to 59 lower-case
    // letters, digits or '_' pass. UniqueName results such as "bound_4321_0_5678" fit.
    return !name.empty() && name.size() < 60 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

// bin_ is resolved in the initializer list, so a missing server throws before any folder exists.
PostgresCluster::PostgresCluster(Durability durability) : bin_(ServerBin()) {
    folder_ = MakeScratchFolder("vkpg");
    owned_ = true;
    try {
        // Mode 0755: after the chown the postgres user owns the folder, and other users can still
        // enter it.
        fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
        GiveToPostgres(folder_);
        fs::path data = folder_ / "data";
        // initdb runs as postgres, with trust for local logins and without syncing files.
        // pg_hba.conf is rewritten just after.
        RunChecked({(bin_ / "initdb").string(), "-D", data.string(), "-U", "postgres", "-A",
                    "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
                   kStartSeconds, {}, true);
        fs::create_directory(folder_ / "sock");
        GiveToPostgres(folder_ / "sock");
        // Truncating replaces initdb's rules: only socket logins are allowed, trust for postgres
        // and scram-sha-256 for every other role.
        std::ofstream(data / "pg_hba.conf", std::ios::trunc)
            << "local all postgres trust\nlocal all all scram-sha-256\n";
        // Settings appended at the end override earlier lines of postgresql.conf. An empty
        // listen_addresses turns TCP off.
        std::ofstream(data / "postgresql.conf", std::ios::app)
            << "\nlisten_addresses = ''\nunix_socket_directories = '" << SocketFolder() << "'\n";
        if (durability == Durability::Off)  // tests only: what a crash loses is of no interest
            std::ofstream(data / "postgresql.conf", std::ios::app)
                << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n";
        Start();
    } catch (...) {
        std::error_code ec;
        fs::remove_all(folder_, ec);
        throw;
    }
}

// An attached cluster is assumed running but not owned, so destroying it leaves server and folder
// alone.
PostgresCluster::PostgresCluster(AttachTag, fs::path folder)
    : folder_(std::move(folder)), bin_(ServerBin()), owned_(false), running_(true) {}

// The moved-from object loses owned_ and running_, so only the new object stops and removes the
// cluster.
PostgresCluster::PostgresCluster(PostgresCluster&& other) noexcept
    : folder_(std::move(other.folder_)),
      bin_(std::move(other.bin_)),
      owned_(std::exchange(other.owned_, false)),
      running_(std::exchange(other.running_, false)) {}

PostgresCluster::~PostgresCluster() {
    if (!owned_)
        return;
    if (running_) {
        // RunCommand, not RunChecked: a failing stop exits nonzero without throwing, and the
        // folder is removed anyway.
        RunCommand({(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m",
                    "immediate", "-w", "-t", "30", "stop"},
                   40, {}, true);
    }
    std::error_code ec;
    fs::remove_all(folder_, ec);
}

PostgresCluster PostgresCluster::Attach(const fs::path& folder) {
    // A postmaster.pid in the data folder is taken as the sign of a running server.
    if (!fs::exists(folder / "data" / "postmaster.pid"))
        throw std::runtime_error("no running cluster in " + folder.string());
    return PostgresCluster(AttachTag{}, folder);
}

PostgresCluster& PostgresCluster::Shared() {
    // The lambda runs on the first call only. An unset or empty VKTM_PG_CLUSTER gives an owned
    // private cluster that the static destroys at process exit. If the lambda throws, the next
    // call tries again.
    static std::unique_ptr<PostgresCluster> shared = [] {
        const char* pointer = std::getenv("VKTM_PG_CLUSTER");
        if (!pointer || !*pointer)
            return std::make_unique<PostgresCluster>();
        std::ifstream in(pointer);
        std::string folder;
        if (!std::getline(in, folder) || folder.empty())
            throw std::runtime_error(std::string("no shared cluster: ") + pointer +
                                     " is missing (did the dbtest_postgres_start test run?)");
        return std::make_unique<PostgresCluster>(Attach(folder));
    }();
    return *shared;
}

void PostgresCluster::Start() {
    if (running_)
        return;
    // pg_ctl -w waits up to kStartSeconds for the server to accept connections. The extra 10 s on
    // the process bound lets pg_ctl report its own time-out first.
    RunChecked(
        {(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-l",
         (folder_ / "server.log").string(), "-w", "-t", std::to_string(kStartSeconds), "start"},
        kStartSeconds + 10, {}, true);
    running_ = true;
}

void PostgresCluster::Stop() {
    if (!running_)
        return;
    // An immediate stop skips the shutdown checkpoint. The process bound of 40 s is above pg_ctl's
    // own 30 s.
    RunChecked({(bin_ / "pg_ctl").string(), "-D", (folder_ / "data").string(), "-m", "immediate",
                "-w", "-t", "30", "stop"},
               40, {}, true);
    running_ = false;
}

std::string PostgresCluster::SocketFolder() const {
    return (folder_ / "sock").string();
}

void PostgresCluster::Psql(const std::string& database,
                           const std::vector<std::string>& arguments) const {
    // -X skips psqlrc files and ON_ERROR_STOP makes psql exit nonzero at the first failing
    // statement, so RunChecked throws. psql itself is not run as postgres; it logs in as postgres
    // over the socket, which is trusted.
    std::vector<std::string> argv = {
        "psql",
        "-X",
        "-q",
        "-v",
        "ON_ERROR_STOP=1",
        "-d",
        "host=" + SocketFolder() + " user=postgres dbname=" + database + " connect_timeout=10"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    RunChecked(argv, kPsqlSeconds);
}

PostgresCluster::ScriptResult PostgresCluster::RunScript(const std::string& database,
                                                         const fs::path& file) const {
    // Unlike Psql, this variant omits -q and returns the exit code and combined output instead of
    // throwing on failure.
    const CommandResult result = RunCommand(
        {"psql", "-X", "-v", "ON_ERROR_STOP=1", "-d",
         "host=" + SocketFolder() + " user=postgres dbname=" + database + " connect_timeout=10",
         "-f", file.string()},
        kPsqlSeconds);
    return {result.exitCode, result.output};
}

void PostgresCluster::CreateDatabase(const std::string& name, const fs::path& schemaFile) {
    if (!IsPlainName(name))
        throw std::runtime_error("database names here are lower-case letters, digits and '_'");
    // CREATE DATABASE is issued from the maintenance database "postgres", since `name` does not
    // exist yet.
    Psql("postgres", {"-c", "CREATE DATABASE " + name});
    if (schemaFile.empty())
        return;
    if (!fs::exists(schemaFile))
        throw std::runtime_error("no such SQL file: " + schemaFile.string());
    Psql(name, {"-f", schemaFile.string()});
}

void PostgresCluster::DropDatabase(const std::string& name) {
    if (!IsPlainName(name))
        throw std::runtime_error("database names here are lower-case letters, digits and '_'");
    // IF EXISTS makes dropping a missing database a no-op. FORCE ends sessions still connected to
    // it.
    Psql("postgres", {"-c", "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"});
}

std::string PostgresCluster::UniqueName(std::string_view prefix) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    std::ostringstream name;
    // Example: "bound_4321_0_5678". The pid separates processes, the counter separates calls in
    // one process, and the random part guards against a reused pid.
    name << prefix << '_' << ::getpid() << '_' << counter++ << '_' << (random() % 100000);
    return name.str();
}

std::string PostgresCluster::ConnectionString(const std::string& database) const {
    // Example: "Driver={SQL Server};Server=/tmp/vkpg-abc/sock;Uid=postgres;Database=db". There is
    // no password, and a plain folder path needs no braces.
    return SqlServerString(SocketFolder(), User(), "", database);
}

}  // namespace dbtest
