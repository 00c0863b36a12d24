// Error-trade import into the card-system database against the driver's own pace: the
// console's import of 10 000 lines (one transaction per record, through TradeStore) and the same
// number of single-row insert-and-commit transactions run directly through ODBC, on SQLite and
// on a throwaway PostgreSQL cluster, in one run. Both are timed the same way (from connecting to
// the last commit) on the same table state (emptied before each run), in alternating order over
// ROUNDS rounds; the ratio is the median of the rounds' ratios.
//
//   build/bin/db_bench [LINES [sqlite|postgres [ROUNDS]]]
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "database_presenter.h"
#include "dbtest/db_fixture.h"
#include "raw_inserts.h"
#include "runtime/com.h"
#include "sim/trade_record.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class NoLog : public LogSink {
  public:
    void Append(std::string_view line) override {
        // The import's closing count line is not a record's.
        if (!line.ends_with("成功入库") && !line.starts_with("导入结束："))
            failures++;
    }
    int failures = 0;
};

class NoMessages : public MessageSink {
  public:
    void Show(std::string_view, MessageIcon) override {}
};

class NoLink : public LinkSettings {
  public:
    bool SerialMode() const override { return true; }
    std::string PortText() const override { return "1"; }
    std::string BaudText() const override { return "19200"; }
    std::string IpAddressText() const override { return ""; }
    std::string TcpPortText() const override { return "1001"; }
};

// `lines` records of terminal 1, card 100044, one serial each.
void WriteErrorTrades(const fs::path& path, int lines) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < lines; ++i) {
        vktm::sim::TradeFields f;
        f.cardNumber = 100044;
        f.terminal = 1;
        f.cardSerial = static_cast<uint32_t>(i);
        f.amountCents = 100 + i % 900;
        f.balanceCents = 50000;
        f.time = vktm::sim::CivilTime{2024, 1, 15, 10, (i / 60) % 60, i % 60};
        f.serial = static_cast<uint16_t>(i);
        const auto record = vktm::sim::MakeTradeRecord(f);
        char text[8];
        std::string line = "0000: ";
        for (size_t b = 0; b < record.size(); ++b) {
            std::snprintf(text, sizeof text, b + 1 < record.size() ? "%02X " : "%02X", record[b]);
            line += text;
        }
        out << line << "\r\n";
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The rates' medians, and the median of each round's ratio: a round's two runs follow each
// other, so their ratio is spared the machine's slower drifts that the medians keep.
void Report(const char* name, const std::vector<double>& console, const std::vector<double>& raw) {
    const auto list = [](const std::vector<double>& rates) {
        std::string text;
        for (double r : rates)
            text += (text.empty() ? "" : " ") + std::to_string(static_cast<long>(r));
        return text;
    };
    std::vector<double> ratios;
    for (size_t i = 0; i < console.size() && i < raw.size(); ++i)
        ratios.push_back(100.0 * console[i] / raw[i]);
    std::printf(
        "%-10s  console import %8.0f records/s   raw insert+commit %8.0f rows/s   %5.1f %%\n", name,
        Median(console), Median(raw), Median(ratios));
    std::printf("%-10s  (rounds: console %s; raw %s)\n", "", list(console).c_str(),
                list(raw).c_str());
}

double ConsoleImportSeconds(const DbParams& params, const fs::path& file) {
    NoLink link;
    NoLog log;
    NoMessages messages;
    LinkSession session;
    CDatabasePresenter page(link, log, messages, session);
    page.SetErrorTradePath(file.string());
    const auto start = Clock::now();
    if (!page.ImportErrorTrades(params) || log.failures != 0)
        throw std::runtime_error("the import did not store every line");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs both paths `rounds` times each, alternating which goes first, on an emptied table.
void Compare(const char* name, const std::string& connection, const DbParams& params,
             const fs::path& file, int lines, int rounds) {
    std::vector<double> console, raw;
    const auto empty = [&] { dbtest::Exec(connection, "DELETE FROM TradeList"); };
    for (int round = 0; round < rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            empty();
            if ((round + turn) % 2 == 0)
                console.push_back(lines / ConsoleImportSeconds(params, file));
            else
                raw.push_back(lines / RawInsertSeconds(connection, lines));
        }
    }
    Report(name, console, raw);
}

void Seed(const std::string& connection) {
    dbtest::AddEquipment(connection, 501, 1);
    dbtest::AddAccount(connection, 1, 100044);
    // A card system's tables have statistics; a table fresh from its CREATE has none, and
    // PostgreSQL then plans the account lookup for a table of unknown size.
    dbtest::Exec(connection, "ANALYZE");
}

// One database kind per process: the driver manager keeps the first "SQL Server" it reads.
int RunOne(const std::string& kind, int lines, int rounds, const fs::path& file) {
    const fs::path schemaDir = VKTM_SCHEMA_DIR;
    CoInitialize(nullptr);
    try {
        if (kind == "sqlite") {
            dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Sqlite);
            dbtest::SqliteCardDb db(schemaDir / "sqlite.sql");
            Seed(db.ConnectionString());
            const DbParams params{db.Server(), "sa", "", db.Database(), "1000", "1"};
            Compare("SQLite", db.ConnectionString(), params, file, lines, rounds);
        } else {
            dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
            dbtest::PostgresCluster cluster(dbtest::PostgresCluster::Durability::Server);
            cluster.CreateDatabase("bench", schemaDir / "postgresql.sql");
            const std::string connection = cluster.ConnectionString("bench");
            Seed(connection);
            const DbParams params{cluster.SocketFolder(), cluster.User(), "", "bench", "1000", "1"};
            Compare("PostgreSQL", connection, params, file, lines, rounds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "db_bench: %s\n", e.what());
        CoUninitialize();
        return 1;
    }
    CoUninitialize();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int lines = argc > 1 ? std::atoi(argv[1]) : 10000;
    const std::string only = argc > 2 ? argv[2] : "";
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const fs::path file = fs::temp_directory_path() / "vktm-db-bench-errors.txt";
    WriteErrorTrades(file, lines);
    setenv("VKTM_ERROR_LOG", (fs::temp_directory_path() / "vktm-db-bench-ErrorLog.txt").c_str(), 1);
    int status = 0;
    for (const std::string kind : {"sqlite", "postgres"}) {
        if (!only.empty() && only != kind)
            continue;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("db_bench: fork");
            status = 1;
            continue;
        }
        if (child == 0) {
            const int rc = RunOne(kind, lines, rounds, file);
            std::fflush(stdout);
            _exit(rc);
        }
        int result = 0;
        waitpid(child, &result, 0);
        status |= WIFEXITED(result) ? WEXITSTATUS(result) : 1;
    }
    fs::remove(file);
    return status;
}
