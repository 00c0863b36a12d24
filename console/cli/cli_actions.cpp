#include "cli_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>

#include <cerrno>
#include <cstring>

#include "cli_options.h"
#include "database_init.h"
#include "line_check.h"
#include "line_scan.h"
#include "lines_file.h"
#include "output_open.h"
#include "ports_listing.h"
#include "runtime/datetime.h"
#include "translated.h"

namespace {

using Words = std::vector<std::string>;
using P = CFileDownloadPresenter;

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

// "FROM-TO" or a single address.
std::vector<int> ScanRange(const std::string& text) {
    const auto dash = text.find('-');
    const int from = IntArgument(text.substr(0, dash), "FROM", 0, 255);
    const int to =
        dash == std::string::npos ? from : IntArgument(text.substr(dash + 1), "TO", 0, 255);
    if (to < from)
        throw UsageError(TextFormat(_("the scan range FROM-TO must not end before it starts: '%s'"),
                                    text.c_str()));
    return AddressRange(from, to);
}

// Collects every record; each is kept where the output goes before the terminal may drop it.
int CollectAll(CliContext& c, const std::string& path) {
    FILE* file = nullptr;
    if (!path.empty()) {
        file = OpenOutputFile(path, [&] { return c.presenter.CancelRequested(); });
        if (!file)
            return 0;
        c.view.Redirect(file);
    }
    // Text on standard output that is a file: a file of records as --output makes one.
    struct stat out {};
    c.view.KeepRecordsApart(!file && fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode));
    const std::string where = path.empty() ? _("standard output") : path;
    const int done = c.presenter.RunLinked([&] {
        return c.presenter.CollectAllTrades([&] {
            if (c.view.Keep())
                return true;
            std::fprintf(stderr,
                         _("vktm: cannot write the record to %s: %s; it stays on the terminal\n"),
                         where.c_str(), std::strerror(errno));
            return false;
        });
    });
    c.view.Redirect(nullptr);
    c.view.KeepRecordsApart(false);
    if (file && std::fclose(file) != 0) {
        std::fprintf(stderr, _("vktm: cannot write %s: %s\n"), path.c_str(), std::strerror(errno));
        return 0;
    }
    return done;
}

// An action that runs one presenter operation inside one link opening.
template <class Op>
CliStep Linked(Op op) {
    return [op](CliContext& c) { return c.presenter.RunLinked([&] { return op(c.presenter); }); };
}

const std::map<std::string, ActionEntry>& Actions() {
    static const std::map<std::string, ActionEntry> actions{
        {"state",
         {"ADDR", 1, 1, N_("select the terminal at ADDR and read its state"),
          [](const Words& a) {
              const int addr = IntArgument(a[0], "ADDR", 0, 255);
              return Linked([addr](P& p) { return p.QueryState(addr); });
          },
          true, true}},
        {"version",
         {"", 0, 0, N_("read the hardware version"),
          [](const Words&) { return Linked([](P& p) { return p.QueryVersion(); }); }}},
        {"gid",
         {"", 0, 0, N_("read the GID"),
          [](const Words&) { return Linked([](P& p) { return p.QueryGID(); }); }}},
        {"clock",
         {"", 0, 0, N_("read the date and time"),
          [](const Words&) { return Linked([](P& p) { return p.QueryDateTime(); }); }}},
        {"set-clock",
         {"\"YYYY-MM-DD HH:MM:SS\"", 1, 1, N_("set the date and time"),
          [](const Words& a) {
              const double date = DateArgument(a[0], _("the date"));
              // The terminal keeps two digits of the year.
              SYSTEMTIME st{};
              VariantTimeToSystemTime(date, &st);
              if (st.wYear < 2000 || st.wYear > 2099)
                  throw UsageError(
                      TextFormat(_("the year must be 2000 to 2099: '%s'"), a[0].c_str()));
              return Linked([date](P& p) { return p.ApplyDateTime(date); });
          }}},
        {"sync-clock",
         {"", 0, 0, N_("set the date and time to this computer's"),
          [](const Words&) { return Linked([](P& p) { return p.SyncClockWithPc(); }); }}},
        {"task",
         {"", 0, 0, N_("read the task number"),
          [](const Words&) { return Linked([](P& p) { return p.QueryTaskNumber(); }); }}},
        {"set-task",
         {"N", 1, 1, N_("set the task number"),
          [](const Words& a) {
              const int task = IntArgument(a[0], "N", 0, INT_MAX);
              return Linked([task](P& p) { return p.ApplyTaskNumber(task); });
          }}},
        {"day-sum",
         {"YUAN", 1, 1, N_("set the daily income statistic amount"),
          [](const Words& a) {
              const double yuan = YuanArgument(a[0], "YUAN");
              return Linked([yuan](P& p) { return p.ApplyDaySum(yuan); });
          }}},
        {"trade",
         {"", 0, 0, N_("collect one trade record"),
          [](const Words&) { return Linked([](P& p) { return p.CollectTrade(); }); }}},
        {"trades",
         {"[--output FILE]", 0, 2,
          N_("collect every trade record, each kept (FILE: appended) before it is acknowledged"),
          [](const Words& a) -> CliStep {
              std::string path;
              if (a.size() == 2 && a[0] == "--output")
                  path = a[1];
              else if (a.size() == 1 && a[0].rfind("--output=", 0) == 0)
                  path = a[0].substr(9);
              else if (!a.empty())
                  throw UsageError(TextFormat(_("usage: %s"), "trades [--output FILE]"));
              if (!a.empty() && path.empty())
                  throw UsageError(_("--output needs a file name"));
              return [path](CliContext& c) { return CollectAll(c, path); };
          },
          true, false, true}},
        {"scan",
         {"[FROM-TO]", 0, 1, N_("find the terminals that answer on the line (default 1-255)"),
          [](const Words& a) -> CliStep {
              // Without a range: the line's own addresses in a run over many lines.
              const std::vector<int> range = a.empty() ? std::vector<int>{} : ScanRange(a[0]);
              return [range](CliContext& c) {
                  ScanPlan plan{range, c.scanWaitMs};
                  if (plan.addresses.empty())
                      plan.addresses =
                          c.lineAddresses.empty() ? AddressRange(1, 255) : c.lineAddresses;
                  return c.presenter.RunLinked([&] { return c.presenter.ScanLine(plan); });
              };
          },
          true, true, true}},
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
        {"line-check",
         {"[ADDRESSES]", 0, 1,
          N_("check the line: device, MARK/SPACE, echo, the rate the terminals answer at, "
             "noise (default addresses 1-32)"),
          [](const Words& a) -> CliStep {
              LineCheckPlan plan;
              try {
                  plan.addresses = ParseAddressList(a.empty() ? "1-32" : a[0]);
              } catch (const std::invalid_argument& e) {
                  throw UsageError(std::string("line-check: ") + e.what());
              }
              return [plan](CliContext& c) mutable {
                  if (!c.lineAddresses.empty() && plan.addresses == ParseAddressList("1-32"))
                      plan.addresses = c.lineAddresses;
                  return c.presenter.CheckLine(plan);
              };
          },
          true, true, false}},
        {"trade-end",
         {"", 0, 0, N_("end trade collection"),
          [](const Words&) { return Linked([](P& p) { return p.FinishCollect(); }); }}},
        {"recollect",
         {"FROM TO", 2, 2, N_("re-collect one record of the days FROM to TO"),
          [](const Words& a) {
              const double from = DateArgument(a[0], "FROM");
              const double to = DateArgument(a[1], "TO");
              return Linked([from, to](P& p) { return p.RecollectRange(from, to); });
          }}},
        {"recollect-end",
         {"", 0, 0, N_("end re-collection"),
          [](const Words&) { return Linked([](P& p) { return p.FinishRecollect(); }); }}},
        {"clear-trades",
         {"", 0, 0, N_("clear the trade records, unconfirmed"),
          [](const Words&) { return Linked([](P& p) { return p.ClearTradeArea(); }); }}},
        {"category",
         {"N", 1, 1, N_("read personnel category N"),
          [](const Words& a) {
              const int number = IntArgument(a[0], "N", 0, 255);
              return Linked([number](P& p) { return p.QueryCategory(number); });
          }}},
        {"set-category",
         {"N BASE LIMIT COUNT", 4, 4, N_("set category N (yuan, yuan, count)"),
          [](const Words& a) {
              const int number = IntArgument(a[0], "N", 0, 255);
              const double base = YuanArgument(a[1], "BASE");
              const double limit = YuanArgument(a[2], "LIMIT");
              const int count = IntArgument(a[3], "COUNT", 0, 255);
              return Linked([=](P& p) { return p.ApplyCategory(number, base, limit, count); });
          }}},
        {"card-key",
         {"KEY BASIC CONSUMPTION", 3, 3, N_("set the card key (6 hex bytes, quoted) and sectors"),
          [](const Words& a) {
              const std::string key = a[0];
              const int basic = IntArgument(a[1], "BASIC", 0, 255);
              const int consume = IntArgument(a[2], "CONSUMPTION", 0, 255);
              return Linked([=](P& p) { return p.ApplyCardKey(key, basic, consume); });
          }}},
        {"flash",
         {"SECTOR ADDR LEN", 3, 3, N_("read LEN (1 to 26) bytes of flash"),
          [](const Words& a) {
              const int sector = IntArgument(a[0], "SECTOR", 0, 65535);
              const int address = IntArgument(a[1], "ADDR", 0, 65535);
              const int length = IntArgument(a[2], "LEN");
              return Linked([=](P& p) { return p.QueryFlash(sector, address, length); });
          }}},
        {"voice",
         {"FILE...", 1, SIZE_MAX, N_("clear voice prompts, download WAV files"),
          [](const Words& a) -> CliStep {
              return [a](CliContext& c) {
                  c.presenter.OpenVoiceFiles(a);
                  return c.presenter.DownloadVoiceFiles();
              };
          }}},
        {"upgrade",
         {"FILE", 1, 1, N_("download a firmware upgrade image"),
          [](const Words& a) -> CliStep {
              return [path = a[0]](CliContext& c) {
                  c.presenter.OpenUpgradeFile(path);
                  return c.presenter.DownloadUpgradeFile();
              };
          }}},
        {"clear-fonts",
         {"", 0, 0, N_("clear the font and icon library"),
          [](const Words&) -> CliStep {
              return [](CliContext& c) { return c.presenter.ClearFontIconFiles(); };
          }}},
        {"fonts",
         {"FILE...", 1, SIZE_MAX, N_("download font and icon files"),
          [](const Words& a) -> CliStep {
              return [a](CliContext& c) {
                  c.presenter.OpenFontIconFiles(a);
                  return c.presenter.DownloadFontIconFiles();
              };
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

CliAction BuildAction(const std::vector<std::string>& words) {
    if (words.empty())
        throw UsageError(_("no action given"));
    const auto it = Actions().find(words[0]);
    if (it == Actions().end())
        throw UsageError(TextFormat(_("unknown action '%s'"), words[0].c_str()));
    const ActionEntry& entry = it->second;
    const Words args(words.begin() + 1, words.end());
    if (args.size() < entry.minArgs || args.size() > entry.maxArgs) {
        const std::string form = words[0] + (*entry.args ? " " : "") + entry.args;
        throw UsageError(TextFormat(_("usage: %s"), form.c_str()));
    }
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
       "                  ,rts-toggle (e.g. /dev/ttyUSB0@19200,echo=on),\n"
       "                  ADDRESSES like 1-12,15\n"),
    N_("  --db-server S   card-system database server (default (local))\n"),
    N_("  --db-user U     its user (default sa)\n"),
    N_("  --db-name D     its database (default tm300)\n"),
    N_("  --db-password-file F\n"
       "                  read the database password from the first line of F; without\n"
       "                  it, from VKTM_DB_PASSWORD (never from the command line)\n"),
    N_("  --manager N     manager machine number of the equipment (default 1000)\n"),
    N_("  --equipment-port N\n"
       "                  serial port number of the equipment (default 1)\n"),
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
    for (const auto& [name, entry] : Actions()) {
        std::string head = "  " + name + (*entry.args ? " " : "") + entry.args;
        head.resize(std::max<size_t>(head.size() + 1, 34), ' ');
        text += head + _(entry.help) + "\n";
    }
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
    return text;
}
