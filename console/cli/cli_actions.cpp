#include "cli_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "cli_booking.h"
#include "cli_options.h"
#include "database_init.h"
#include "output_open.h"
#include "ports_listing.h"
#include "translated.h"

namespace {

using Words = std::vector<std::string>;

// The window's file chooser only offers files that exist; here a mistyped name must say so.
// The open does not wait, so that a FIFO no one writes to is left to the action to refuse.
bool Readable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    std::fprintf(stderr, _("vktm: cannot read %s: %s\n"), path.c_str(), std::strerror(errno));
    return false;
}

// vktm's own actions, beside the terminal actions every face shares (terminal_actions.h).
struct ActionEntry {
    const char* args;  // for the help text and usage errors
    size_t minArgs;
    size_t maxArgs;    // SIZE_MAX: any number
    const char* help;  // N_(): translated where shown
    std::function<CliStep(const Words&)> build;
    bool reachesTerminal = true;
    bool selectsTerminal = false;
    bool streaming = false;
};

const std::map<std::string, ActionEntry>& Actions() {
    static const std::map<std::string, ActionEntry> actions{
        {"survey",
         {"[ADDRESSES]", 0, 1,
          N_("state, version, GID and clock of the terminals at ADDRESSES (like 1-12,15; "
             "with --lines every listed one, the lines at once); fails when one does not "
             "answer, reports an error or its clock cannot be read or is off by more than "
             "--max-drift"),
          [](const Words&) -> CliStep {
              // Run on its own (main.cpp): its rows and exit status are its own.
              throw UsageError(_("survey cannot run inside a batch"));
          }}},
        {"recollect-db",
         {"FROM TO", 2, 2, N_("re-collect the records of the days FROM to TO into the database"),
          [](const Words& a) -> CliStep {
              const double from = DateArgument(a[0], "FROM");
              const double to = DateArgument(a[1], "TO");
              return [=](CliContext& c) {
                  return c.database.RecollectIntoDatabase(from, to, c.params);
              };
          }}},
        {"db-init",
         {"[FILE]", 0, 1,
          N_("make FILE (default: the --db-name) a SQLite card-system database with the "
             "tables and the demo rows; an existing FILE must be empty"),
          [](const Words& a) -> CliStep {
              return [path = a.empty() ? std::string() : a[0]](CliContext& c) {
                  return InitDatabase(path.empty() ? c.params.database : path, c.view);
              };
          },
          false}},
        {"errors-list",
         {"FILE", 1, 1, N_("list the records of an error-trade file"),
          [](const Words& a) -> CliStep {
              return [path = a[0]](CliContext& c) {
                  return Readable(path) && c.database.ListErrorTrades(path);
              };
          },
          false}},
        {"errors-import",
         {"FILE", 1, 1,
          N_("store the records of an error-trade file in the database (damaged ones refused); "
             "fails unless every record was stored"),
          [](const Words& a) -> CliStep {
              return [path = a[0]](CliContext& c) {
                  if (!Readable(path))
                      return 0;
                  c.database.SetErrorTradePath(path);
                  return c.database.ImportErrorTrades(c.params);
              };
          },
          false}},
        {"ports",
         {"", 0, 0, N_("list the serial devices: what each is, its port number, who may open it"),
          [](const Words&) -> CliStep {
              return [](CliContext& c) { return ListPorts(c.view, c.view); };
          },
          false, false, true}},
        {"log-import",
         {"FILE.mdb", 1, 1, N_("book the selected entries of an operation log"),
          [](const Words& a) -> CliStep {
              return [path = a[0]](CliContext& c) {
                  return Readable(path) && c.database.ImportOperationLog(path, c.params);
              };
          },
          false}},
    };
    return actions;
}

}  // namespace

int CliFace::Collect(const std::string& output,
                     const std::function<int(const Keep& keep)>& collect) {
    FILE* file = nullptr;
    if (!output.empty()) {
        file = OpenOutputFile(output, [&] { return ops_.CancelRequested(); });
        if (!file)
            return 0;
        view_.Redirect(file);
    }
    // Text on standard output that is a file: a file of records as --output makes one.
    struct stat out {};
    view_.KeepRecordsApart(!file && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode));
    const std::string where = output.empty() ? _("standard output") : output;
    // The record's rows went to the view with its lines; kept once the view has them stored.
    const int done = collect([&](const ComPtr<ITradeRecord>&) {
        if (view_.Keep())
            return true;
        std::fprintf(stderr,
                     _("vktm: cannot write the record to %s: %s; it stays on the terminal\n"),
                     where.c_str(), std::strerror(errno));
        return false;
    });
    view_.Redirect(nullptr);
    view_.KeepRecordsApart(false);
    if (file && std::fclose(file) != 0) {
        std::fprintf(stderr, _("vktm: cannot write %s: %s\n"), output.c_str(),
                     std::strerror(errno));
        return 0;
    }
    return done;
}

namespace {

// "usage: NAME ARGS" unless the words fit.
void CheckCount(const Words& words, const char* form, size_t min, size_t max) {
    const size_t count = words.size() - 1;
    if (count < min || count > max) {
        const std::string usage = words[0] + (*form ? " " : "") + form;
        throw UsageError(TextFormat(_("usage: %s"), usage.c_str()));
    }
}

}  // namespace

namespace {

// trades --db: the table's collection, its records kept by the line's booking.
CliAction CollectIntoDatabaseAction(const Words& words) {
    Words rest;
    for (const std::string& word : words) {
        if (word != "--db")
            rest.push_back(word);
    }
    for (size_t i = 1; i < rest.size(); ++i) {
        if (rest[i].rfind("--output", 0) == 0)
            throw UsageError(_("--db cannot go with --output: the records go to the database"));
    }
    if (rest.size() > 1)
        throw UsageError(TextFormat(_("usage: %s"), "trades [--db | --output FILE]"));
    const ActionStep step = TerminalActions().at("trades").build({});
    return {"trades",
            [step](CliContext& c) {
                DatabaseFace face(*c.booking);
                ActionContext booked{c.ops, face, c.scanWaitMs, c.lineAddresses};
                return step(booked);
            },
            true,
            false,
            true,
            false,
            true};
}

}  // namespace

CliAction BuildAction(const std::vector<std::string>& words) {
    if (words.empty())
        throw UsageError(_("no action given"));
    if (std::find(words.begin() + 1, words.end(), "--db") != words.end()) {
        if (words[0] != "trades")
            throw UsageError(_("--db goes with trades only"));
        return CollectIntoDatabaseAction(words);
    }
    const Words args(words.begin() + 1, words.end());
    if (const auto t = TerminalActions().find(words[0]); t != TerminalActions().end()) {
        const TerminalActionEntry& entry = t->second;
        CheckCount(words, entry.args, entry.minArgs, entry.maxArgs);
        ActionStep step = entry.build(args);
        return {words[0],
                [step](CliContext& c) { return step(c); },
                true,
                entry.selectsTerminal,
                entry.streaming,
                entry.wholeLine};
    }
    const auto it = Actions().find(words[0]);
    if (it == Actions().end())
        throw UsageError(TextFormat(_("unknown action '%s'"), words[0].c_str()));
    const ActionEntry& entry = it->second;
    CheckCount(words, entry.args, entry.minArgs, entry.maxArgs);
    return {words[0], entry.build(args), entry.reachesTerminal, entry.selectsTerminal,
            entry.streaming};
}

namespace {

// One text per option, so that a catalogue can wrap each its own way.
constexpr const char* kOptionHelp[] = {
    N_("  --port N        serial port number 1 to 255 (default 1): the device named by\n"
       "                  VKTM_COM<N>, else a line \"N=/dev/...\" in the file VKTM_SERIAL_MAP\n"
       "                  names (a line of another form there stops the open), else\n"
       "                  the user's binding (~/.config/vktm/ports.map), else\n"
       "                  /dev/ttyS<N-1>; vktm ports lists the devices and their numbers\n"),
    N_("  --ip A.B.C.D    use the network serial converter at this address\n"),
    N_("  --tcp-port P    the converter's TCP port (default 1001)\n"),
    N_("  --link rfc2217://HOST[:P]\n"
       "                  use the terminal server speaking RFC 2217 at HOST, TCP port P\n"
       "                  (default 2217), e.g. ser2net in front of the line's serial port\n"),
    N_("  --baud B        baud rate (default 19200)\n"),
    N_("  --echo MODE     auto (default), on or off: a two-wire adapter that hands back\n"
       "                  what was sent; on: read the echo back after each send and\n"
       "                  report a collision when it differs\n"),
    N_("  --rs485[=WAY[:BEFORE[:AFTER]]]\n"
       "                  the driver's RS-485 mode: WAY on-send (default) or after-send\n"
       "                  (RTS high while or after sending), delays in ms\n"),
    N_("  --rts-toggle    raise RTS around each send, drop it when the last bit has left\n"),
    N_("  --addr N        poll the state of terminal N (0 to 255) first (selects it)\n"),
    N_("  --trace         write every byte group on the link, with its meaning, to stderr\n"),
    N_("  --format F      text (default: the log lines), json (JSON Lines, one object per\n"
       "                  result) or csv (a header row, one row per result); with json\n"
       "                  and csv the log lines go to stderr; survey also takes\n"
       "                  prometheus (the Prometheus text format, for a metrics scraper)\n"),
    N_("  --scan-wait MS  scan: wait MS (1 to 60000) for a silent address in the closing\n"
       "                  pass (default from the baud rate, at least 50)\n"),
    N_("  --max-drift S   survey: a terminal whose clock is more than S seconds off\n"
       "                  this computer's local time needs attention (default 60)\n"),
    N_("  --lines FILE    run the action on every terminal of every line in FILE, the\n"
       "                  lines at once: rows \"NAME LINK ADDRESSES\", LINK tcp://A.B.C.D[:P],\n"
       "                  rfc2217://HOST[:P][@BAUD], serial:N[@BAUD] or /dev/...[@BAUD],\n"
       "                  each optionally followed by ,echo=on|off|auto ,rs485[=WAY...]\n"
       "                  ,rts-toggle (e.g. /dev/ttyUSB0@19200,echo=on), and by the\n"
       "                  line's own ,manager=N ,equipment-port=N (over --manager and\n"
       "                  --equipment-port), ADDRESSES like 1-12,15\n"),
    N_("  --db-server S   card-system database server (default (local))\n"),
    N_("  --db-user U     its user (default sa)\n"),
    N_("  --db-name D     its database (default tm300)\n"),
    N_("  --db-password-file F\n"
       "                  read the database password from the first line of F; without\n"
       "                  it, from VKTM_DB_PASSWORD (never from the command line)\n"),
    N_("  --manager N     manager machine number of the equipment (default 1000)\n"),
    N_("  --equipment-port N\n"
       "                  serial port number of the equipment (default 1)\n"),
    N_("  --outbox FILE   trades --db, outbox: the records the database could not take\n"
       "                  yet, booked first by the next trades --db (default\n"
       "                  $XDG_STATE_HOME/vktm/outbox.txt, ~/.local/state/vktm/)\n"),
    N_("  --refused FILE  trades --db: the records the database refused, with the reason\n"
       "                  (default refused.txt beside the default outbox)\n"),
    N_("  --metrics-file PATH\n"
       "                  trades --db: write the run's figures there at its end, in the\n"
       "                  Prometheus text format (for the node exporter's text files)\n"),
    N_("  --help          show this text\n"),
    N_("  --version       print the program name and version\n"),
};

}  // namespace

std::string UsageText() {
    std::string text =
        _("Usage: vktm [OPTIONS] ACTION [ARG...]\n"
          "       vktm [OPTIONS] batch [FILE|-]\n"
          "       vktm [OPTIONS] --lines FILE ACTION [ARG...]\n");
    text += "\n";
    text +=
        _("Fee Terminal Test Console, command line: runs terminal commands and prints the "
          "lines\nthe window's log box would show, one per line. Each action opens the link, "
          "runs its command\nand closes the link.\n"
          "The terminal selected by the last state poll answers every later command.\n");
    text += "\n";
    text += _("Options:\n");
    for (const char* option : kOptionHelp)
        text += _(option);
    text += "\n";
    text += _("Actions:\n");
    // Both tables in one list, by name.
    std::map<std::string, std::pair<const char*, const char*>> all;
    for (const auto& [name, entry] : TerminalActions())
        all[name] = {entry.args, entry.help};
    for (const auto& [name, entry] : Actions())
        all[name] = {entry.args, entry.help};
    for (const auto& [name, form] : all) {
        std::string head = "  " + name + (*form.first ? " " : "") + form.first;
        head.resize(std::max<size_t>(head.size() + 1, 34), ' ');
        text += head + _(form.second) + "\n";
    }
    text +=
        _("  outbox                          the records waiting in the outbox: how many,\n"
          "                                  the oldest trade, the reasons\n");
    text +=
        _("  batch [FILE|-]                  one action with its arguments per line (from\n"
          "                                  stdin for - or no FILE); \"...\" groups words,\n"
          "                                  # starts a comment line\n");
    text += "\n";
    text += _("Options go before or after the action and its arguments; -- ends them.\n");
    text +=
        _("Dates are YYYY-MM-DD, optionally followed by HH:MM or HH:MM:SS.\n"
          "Exit status: 0 when every action succeeded, 1 when one failed, 2 for a usage "
          "error.\n");
    text +=
        _("trades --db exits 0 only when every record was booked (or was booked before), 1 "
          "when one\nwent to the outbox or the refused file or stayed on its terminal, 130 "
          "after SIGINT or SIGTERM.\n");
    return text;
}
