// Collecting into the database: what `trades --db` adds to a collection against the
// database's own commits, the lines at once against line after line, and the outbox's drain
// against `errors-import` of the same file. vktm runs as its own process, as a user (or the
// timer) runs it, against simulated lines paced at real baud rates in this process; SQLite
// and a throwaway PostgreSQL cluster with durable commits, each in a process of its own (the
// driver manager keeps the first "SQL Server" it reads).
//
//   build/bin/collect_bench [--vktm PATH] [--only sqlite|postgres] [--case 1|2|3] [--rounds N]
//                           [--baud B]
//
// 1. `trades --db` of 1 000 records of one terminal against `trades --output FILE` of the
//    same records; the time above the file run against single-row insert-and-commit
//    transactions of as many rows through ODBC, in the same round (goal: at most 1.25 times).
// 2. (PostgreSQL) 8 lines of 32 terminals, 20 records each, each line its own equipment port:
//    `--lines FILE trades --db` at once against a run per line, one after another; the books
//    and the terminals checked after each (goal: at least 6 times faster).
// 3. (PostgreSQL) draining an outbox of 10 000 records (a run whose terminal holds none)
//    against `errors-import` of the same file (goal: within 1.25 times).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbtest/db_fixture.h"
#include "raw_inserts.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/trade_record.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vktm::sim;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kCard = 100044;

std::string g_vktm = VKTM_PATH;
int g_rounds = 3;
int g_baud = 115200;
int g_case = 0;     // 0: every case
fs::path g_folder;  // this run's scratch folder

struct Run {
    double seconds = 0;
    double cpu = 0;  // vktm's user and system time
    int status = -1;
    std::string out;
};

double Seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// This process's user and system time: the simulated lines'.
double OwnCpu() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Runs vktm with `args`, its output to a file read back; stderr to /dev/null.
Run Vktm(const std::vector<std::string>& args) {
    std::vector<std::string> all{g_vktm};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const fs::path outFile = g_folder / "vktm.out";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, g_vktm.c_str(), &files, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + g_vktm);
    posix_spawn_file_actions_destroy(&files);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Run run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outFile);
    std::stringstream text;
    text << in.rdbuf();
    run.out = text.str();
    return run;
}

// vktm's last output line, for a failed run's message.
std::string LastLine(const std::string& out) {
    const size_t end = out.find_last_not_of('\n');
    if (end == std::string::npos)
        return "";
    const size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - start);
}

struct SimLine {
    std::shared_ptr<Line> line;
    std::unique_ptr<ConverterEndpoint> converter;

    SimLine(std::vector<uint8_t> addresses, int baud)
        : line(std::make_shared<Line>(LineConfig{std::move(addresses), baud})),
          converter(ConverterEndpoint::OnFreeLoopback(line)) {}

    std::vector<std::string> Link() const {
        return {"--ip", converter->Ip(), "--tcp-port", std::to_string(converter->TcpPort())};
    }
    std::string Url() const {
        return "tcp://" + converter->Ip() + ":" + std::to_string(converter->TcpPort());
    }
    int Uncollected() const {
        int n = 0;
        for (uint8_t address : line->Config().addresses)
            line->With(address, [&](Terminal& t) {
                for (const auto& r : t.State().records)
                    n += !r.collected;
            });
        return n;
    }
};

TradeFields Trade(uint8_t terminal, uint32_t cardSerial, int i) {
    TradeFields f;
    f.cardNumber = kCard;
    f.terminal = terminal;
    f.cardSerial = cardSerial;
    f.amountCents = 100 + i % 900;
    f.balanceCents = 50000;
    f.time = CivilTime{2026, 1, 15, 10, (i / 60) % 60, i % 60};
    f.serial = static_cast<uint16_t>(i + 1);
    return f;
}

// An outbox line as a run keeps it: the record, the line's lookup values, the reason.
std::string OutboxLine(const TradeFields& f) {
    std::string line = "0001: ";
    for (uint8_t b : MakeTradeRecord(f)) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X ", b);
        line += pair;
    }
    line.pop_back();
    return line + " 管理机=1000 串口号=1 :数据库无法入库：连接被拒绝";
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string List(const std::vector<double>& values, const char* format = "%.2f") {
    std::string text;
    for (double v : values) {
        char one[32];
        std::snprintf(one, sizeof one, format, v);
        text += (text.empty() ? "" : " ") + std::string(one);
    }
    return text;
}

long Count(const std::string& connection, const std::string& sql) {
    return std::stol(dbtest::Rows(connection, sql).at(0).at(0).value_or("-1"));
}

struct Database {
    std::string name;                  // for the report
    std::string connection;            // raw ODBC
    std::vector<std::string> options;  // vktm's, for the database
    std::vector<std::string> files;    // trades --db's outbox and refused file
    void Empty() const { dbtest::Exec(connection, "DELETE FROM TradeList"); }
};

void Check(bool ok, const std::string& what, const Run& run) {
    if (!ok)
        throw std::runtime_error(what + " (exit " + std::to_string(run.status) + ": " +
                                 LastLine(run.out) + ")");
}

// 1: the time trades --db spends above trades --output, against the raw inserts.
void AboveTheFile(const Database& db, int records) {
    const auto with = [&](const SimLine& sim, std::vector<std::string> tail) {
        std::vector<std::string> args = sim.Link();
        for (const std::string& word : {std::string("--baud"), std::to_string(g_baud)})
            args.push_back(word);
        args.insert(args.end(), tail.begin(), tail.end());
        return args;
    };
    // The two runs of `n` records, in the order `fileFirst` says: the file's, the database's.
    const auto pair = [&](int n, bool fileFirst) {
        std::pair<Run, Run> runs;
        for (int turn = 0; turn < 2; ++turn) {
            SimLine sim({1}, g_baud);
            for (int i = 0; i < n; ++i)
                sim.line->With(
                    1, [&](Terminal& t) { t.AddTrade(Trade(1, static_cast<uint32_t>(i), i)); });
            if ((turn == 0) == fileFirst) {
                const fs::path out = g_folder / "trades.txt";
                fs::remove(out);
                runs.first = Vktm(with(sim, {"--addr", "1", "trades", "--output", out}));
                Check(runs.first.status == 0 && sim.Uncollected() == 0, "trades --output failed",
                      runs.first);
            } else {
                db.Empty();
                std::vector<std::string> tail = db.options;
                tail.insert(tail.end(), db.files.begin(), db.files.end());
                for (const char* word : {"--addr", "1", "trades", "--db"})
                    tail.push_back(word);
                runs.second = Vktm(with(sim, tail));
                Check(runs.second.status == 0 && sim.Uncollected() == 0 &&
                          Count(db.connection, "SELECT COUNT(*) FROM TradeList") == n,
                      "trades --db did not book every record", runs.second);
            }
        }
        return runs;
    };
    std::vector<double> toFile, toDb, raw, paced, ratios, fileCpu, dbCpu, fixed;
    for (int round = 0; round < g_rounds; ++round) {
        const auto [file, booked] = pair(records, round % 2 == 0);
        db.Empty();
        const double rows = RawInsertSeconds(db.connection, records);
        db.Empty();
        // The same, one transaction per record's wire time, as the bookings come.
        paced.push_back(RawInsertSeconds(db.connection, records,
                                         std::chrono::microseconds(34 * 11 * 1000000LL / g_baud)));
        toFile.push_back(file.seconds);
        toDb.push_back(booked.seconds);
        fileCpu.push_back(file.cpu);
        dbCpu.push_back(booked.cpu);
        raw.push_back(rows);
        ratios.push_back((booked.seconds - file.seconds) / rows);
        // What a run costs beside its records: start, connect, the outbox's lock, the close.
        const auto [noFile, noBooking] = pair(0, round % 2 != 0);
        fixed.push_back(noBooking.seconds - noFile.seconds);
    }
    std::printf(
        "%-10s  trades, %d records at %d baud: --output %.2f s, --db %.2f s: %.3f s above; raw "
        "insert+commit %.3f s; %.2f times (goal: at most 1.25)\n",
        db.name.c_str(), records, g_baud, Median(toFile), Median(toDb),
        Median(toDb) - Median(toFile), Median(raw), Median(ratios));
    std::printf("%-10s  (rounds: --output %s; --db %s; raw %s; ratio %s)\n", "",
                List(toFile).c_str(), List(toDb).c_str(), List(raw, "%.3f").c_str(),
                List(ratios).c_str());
    std::printf(
        "%-10s  (raw insert+commit paced at one row per record's wire time: %.3f s, rounds %s)\n",
        "", Median(paced), List(paced, "%.3f").c_str());
    std::printf(
        "%-10s  (vktm's processor time: --output %.2f s, --db %.2f s; a run without records: "
        "--db %.3f s above --output, rounds %s)\n",
        "", Median(fileCpu), Median(dbCpu), Median(fixed), List(fixed, "%.3f").c_str());
    std::fflush(stdout);
}

// 2: every terminal of 8 lines at once against line after line.
void ManyLines(const Database& db) {
    constexpr int kLines = 8, kTerminals = 32, kRecords = 20, kFirstPort = 11;
    std::vector<uint8_t> addresses;
    for (int a = 1; a <= kTerminals; ++a)
        addresses.push_back(static_cast<uint8_t>(a));
    // Each line's terminals on a port of their own: equipment number port * 100 + address.
    std::string rows;
    for (int l = 0; l < kLines; ++l)
        for (int a = 1; a <= kTerminals; ++a)
            rows += std::string(rows.empty() ? "" : ", ") + "(" +
                    std::to_string((kFirstPort + l) * 100 + a) + ", " + std::to_string(a) +
                    ", 1000, " + std::to_string(kFirstPort + l) + ")";
    dbtest::Exec(db.connection,
                 "INSERT INTO Equipment (EQUINO, ADDR, MANAGER, PORTNUM) VALUES " + rows);
    dbtest::Exec(db.connection, "ANALYZE");

    // The card serial names the line, the terminal and the record: (line + 1) * 10000 +
    // address * 100 + k.
    const auto filled = [&] {
        std::vector<std::unique_ptr<SimLine>> sims;
        for (int l = 0; l < kLines; ++l) {
            sims.push_back(std::make_unique<SimLine>(addresses, g_baud));
            for (int a = 1; a <= kTerminals; ++a)
                sims.back()->line->With(static_cast<uint8_t>(a), [&](Terminal& t) {
                    for (int k = 0; k < kRecords; ++k)
                        t.AddTrade(Trade(static_cast<uint8_t>(a),
                                         static_cast<uint32_t>((l + 1) * 10000 + a * 100 + k),
                                         a * kRecords + k));
                });
        }
        return sims;
    };
    const auto row = [&](const SimLine& sim, int l) {
        return "line" + std::to_string(l) + " " + sim.Url() +
               ",equipment-port=" + std::to_string(kFirstPort + l) + " 1-" +
               std::to_string(kTerminals) + "\n";
    };
    const auto run = [&](const std::string& text, const std::string& name, bool intoDb) {
        const fs::path path = g_folder / name;
        std::ofstream(path) << text;
        std::vector<std::string> args{"--lines", path.string()};
        if (intoDb) {
            args.insert(args.end(), db.options.begin(), db.options.end());
            args.insert(args.end(), db.files.begin(), db.files.end());
        }
        args.push_back("trades");
        if (intoDb)
            args.push_back("--db");
        return Vktm(args);
    };
    // Every record once, under its own line's equipment number, none left on a terminal.
    const long expected = kLines * kTerminals * kRecords;
    const auto checked = [&](const std::vector<std::unique_ptr<SimLine>>& sims,
                             const std::string& what, const Run& last, bool ok, bool intoDb) {
        int left = 0;
        for (const auto& sim : sims)
            left += sim->Uncollected();
        const long rowsBooked =
            intoDb ? Count(db.connection, "SELECT COUNT(*) FROM TradeList") : expected;
        const long distinct =
            intoDb ? Count(db.connection, "SELECT COUNT(DISTINCT CARDSERIAL) FROM TradeList")
                   : expected;
        const long misplaced =
            intoDb ? Count(db.connection,
                           "SELECT COUNT(*) FROM TradeList WHERE EQUIPMENTNO <> "
                           "(CARDSERIAL / 10000 + " +
                               std::to_string(kFirstPort - 1) + ") * 100 + TERMINALNO")
                   : 0;
        Check(ok && left == 0 && rowsBooked == expected && distinct == expected && misplaced == 0,
              what + ": " + std::to_string(rowsBooked) + " rows, " + std::to_string(distinct) +
                  " records, " + std::to_string(misplaced) + " under another equipment, " +
                  std::to_string(left) + " left on terminals",
              last);
    };
    struct Figures {
        double together, oneByOne;
        double vktmCpu, simCpu;  // of the run at once
    };
    const auto compare = [&](bool intoDb) {
        Figures f{};
        db.Empty();
        auto sims = filled();
        std::string all;
        for (int l = 0; l < kLines; ++l)
            all += row(*sims[l], l);
        const double simBefore = OwnCpu();
        const Run together = run(all, "all.lines", intoDb);
        f.simCpu = OwnCpu() - simBefore;
        f.vktmCpu = together.cpu;
        f.together = together.seconds;
        checked(sims, "the lines at once", together, together.status == 0, intoDb);

        db.Empty();
        sims = filled();
        bool ok = true;
        Run last;
        for (int l = 0; l < kLines; ++l) {
            last = run(row(*sims[l], l), "line" + std::to_string(l) + ".lines", intoDb);
            f.oneByOne += last.seconds;
            ok = ok && last.status == 0;
        }
        checked(sims, "line after line", last, ok, intoDb);
        return f;
    };
    const auto report = [&](const char* what, const Figures& f, const char* tail) {
        std::printf(
            "%-10s  %s, %d lines of %d terminals, %d records each (%ld), %d baud: at once "
            "%.2f s, line after line %.2f s: %.1f times faster%s\n",
            db.name.c_str(), what, kLines, kTerminals, kRecords, expected, g_baud, f.together,
            f.oneByOne, f.oneByOne / f.together, tail);
        std::printf("%-10s  (at once: vktm's processor time %.2f s, the simulated lines' %.2f s)\n",
                    "", f.vktmCpu, f.simCpu);
    };
    report("trades --db", compare(true), " (goal: at least 6); every record booked once");
    report("trades (no database)", compare(false), "");
    std::fflush(stdout);
}

// 3: the outbox's drain against errors-import of the same file.
void Drain(const Database& db, int records) {
    const fs::path file = g_folder / "kept.txt";
    {
        std::ofstream out(file, std::ios::binary);
        for (int i = 0; i < records; ++i)
            out << OutboxLine(Trade(1, static_cast<uint32_t>(i), i)) << "\n";
    }
    const fs::path outbox = g_folder / "outbox.txt";
    const fs::path refused = g_folder / "refused.txt";
    std::vector<double> drains, imports, ratios;
    for (int round = 0; round < g_rounds; ++round) {
        double drain = 0, import = 0;
        for (int turn = 0; turn < 2; ++turn) {
            db.Empty();
            if ((round + turn) % 2 == 0) {
                fs::copy_file(file, outbox, fs::copy_options::overwrite_existing);
                fs::remove(refused);
                // A terminal without records: the run is the drain and one empty collection.
                const SimLine sim({1}, g_baud);
                std::vector<std::string> args = sim.Link();
                args.insert(args.end(), db.options.begin(), db.options.end());
                args.insert(args.end(), db.files.begin(), db.files.end());
                for (const char* word : {"--addr", "1", "trades", "--db"})
                    args.push_back(word);
                const Run run = Vktm(args);
                std::ifstream left(outbox);
                std::string line;
                const bool empty = !std::getline(left, line) || line.empty();
                Check(run.status == 0 && empty &&
                          Count(db.connection, "SELECT COUNT(*) FROM TradeList") == records,
                      "the drain did not book every record", run);
                drain = run.seconds;
            } else {
                std::vector<std::string> args = db.options;
                args.push_back("errors-import");
                args.push_back(file.string());
                const Run run = Vktm(args);
                Check(run.status == 0 &&
                          Count(db.connection, "SELECT COUNT(*) FROM TradeList") == records,
                      "errors-import did not store every record", run);
                import = run.seconds;
            }
        }
        drains.push_back(drain);
        imports.push_back(import);
        ratios.push_back(drain / import);
    }
    std::printf(
        "%-10s  outbox of %d records: drain %.2f s (%.0f records/s), errors-import %.2f s "
        "(%.0f records/s): %.2f times (goal: within 1.25)\n",
        db.name.c_str(), records, Median(drains), records / Median(drains), Median(imports),
        records / Median(imports), Median(ratios));
    std::printf("%-10s  (rounds: drain %s; errors-import %s; ratio %s)\n", "", List(drains).c_str(),
                List(imports).c_str(), List(ratios).c_str());
    std::fflush(stdout);
}

void Seed(const std::string& connection) {
    dbtest::AddEquipment(connection, 501, 1);
    dbtest::AddAccount(connection, 1, kCard);
    // A card system's tables have statistics; a fresh table has none.
    dbtest::Exec(connection, "ANALYZE");
}

std::vector<std::string> FileOptions() {
    return {"--outbox", (g_folder / "outbox.txt").string(), "--refused",
            (g_folder / "refused.txt").string()};
}

int RunOne(const std::string& kind) {
    const fs::path schemaDir = VKTM_SCHEMA_DIR;
    try {
        if (kind == "sqlite") {
            dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Sqlite);
            dbtest::SqliteCardDb file(schemaDir / "sqlite.sql");
            Database db{"SQLite",
                        file.ConnectionString(),
                        {"--db-server", file.Server(), "--db-name", file.Database()},
                        FileOptions()};
            Seed(db.connection);
            if (g_case == 0 || g_case == 1)
                AboveTheFile(db, 1000);
        } else {
            dbtest::PrivateOdbc odbc(dbtest::OdbcDriver::Postgres);
            dbtest::PostgresCluster cluster(dbtest::PostgresCluster::Durability::Server);
            cluster.CreateDatabase("bench", schemaDir / "postgresql.sql");
            Database db{"PostgreSQL",
                        cluster.ConnectionString("bench"),
                        {"--db-server", cluster.SocketFolder(), "--db-user", cluster.User(),
                         "--db-name", "bench"},
                        FileOptions()};
            Seed(db.connection);
            if (g_case == 0 || g_case == 1)
                AboveTheFile(db, 1000);
            if (g_case == 0 || g_case == 2)
                ManyLines(db);
            if (g_case == 0 || g_case == 3)
                Drain(db, 10000);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "collect_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--vktm") == 0)
            g_vktm = argv[i + 1];
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else if (std::strcmp(argv[i], "--rounds") == 0)
            g_rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--case") == 0)
            g_case = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--baud") == 0)
            g_baud = std::atoi(argv[i + 1]);
    }
    char folder[] = "/tmp/collect-bench-XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("collect_bench: mkdtemp");
        return 1;
    }
    g_folder = folder;
    setenv("VKTM_ERROR_LOG", (g_folder / "ErrorLog.txt").c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    int status = 0;
    for (const std::string kind : {"sqlite", "postgres"}) {
        if (!only.empty() && only != kind)
            continue;
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("collect_bench: fork");
            status = 1;
            continue;
        }
        if (child == 0) {
            const int rc = RunOne(kind);
            std::fflush(stdout);
            _exit(rc);
        }
        int result = 0;
        waitpid(child, &result, 0);
        status |= WIFEXITED(result) ? WEXITSTATUS(result) : 1;
    }
    fs::remove_all(g_folder);
    return status;
}
