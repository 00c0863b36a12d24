#include "terminal_actions.h"

#include <climits>
#include <cstdint>

#include "collect_all_flow.h"
#include "download_list.h"
#include "line_check.h"
#include "line_scan.h"
#include "lines_file.h"
#include "runtime/datetime.h"
#include "translated.h"

namespace {

using Words = std::vector<std::string>;
using Ops = TerminalOperations;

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

// An action that runs one operation inside one link opening.
template <class Op>
ActionStep Linked(Op op) {
    return [op](ActionContext& c) { return c.ops.RunLinked([&] { return op(c.ops); }); };
}

// Sets the clock inside one link opening; the face learns of it while the link is open.
ActionStep ClockSetting(const std::function<int(Ops&)>& set) {
    return [set](ActionContext& c) {
        return c.ops.RunLinked([&] {
            if (set(c.ops) != 1)
                return 0;
            c.face.ClockSet();
            return 1;
        });
    };
}

// A download of the files (or file) the words name, with its lines and closing line.
template <class Run>
ActionStep Download(Run run) {
    return [run](ActionContext& c) {
        DownloadFlow flow(c.ops);
        DownloadList list(c.ops, flow);
        return run(list);
    };
}

}  // namespace

const std::map<std::string, TerminalActionEntry>& TerminalActions() {
    static const std::map<std::string, TerminalActionEntry> actions{
        {"state",
         {"ADDR", 1, 1, N_("select the terminal at ADDR and read its state"),
          [](const Words& a) {
              const int addr = IntArgument(a[0], "ADDR", 0, 255);
              return Linked([addr](Ops& o) { return o.QueryState(addr); });
          },
          true}},
        {"version",
         {"", 0, 0, N_("read the hardware version"),
          [](const Words&) { return Linked([](Ops& o) { return o.QueryVersion(); }); }, false,
          false, false, SiteOffer{"读取版本", "siteVersion"}}},
        {"gid",
         {"", 0, 0, N_("read the GID"),
          [](const Words&) { return Linked([](Ops& o) { return o.QueryGID(); }); }}},
        {"clock",
         {"", 0, 0, N_("read the date and time"),
          [](const Words&) { return Linked([](Ops& o) { return o.QueryDateTime(); }); }}},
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
              return ClockSetting([date](Ops& o) { return o.ApplyDateTime(date); });
          }}},
        {"sync-clock",
         {"", 0, 0, N_("set the date and time to this computer's"),
          [](const Words&) { return ClockSetting([](Ops& o) { return o.SyncClockWithPc(); }); },
          false, false, false,
          SiteOffer{"校时", "siteSyncClock", "将对 %1校时，继续吗？",
                    "把所选终端的时钟设为本机时间"}}},
        {"task",
         {"", 0, 0, N_("read the task number"),
          [](const Words&) { return Linked([](Ops& o) { return o.QueryTaskNumber(); }); }}},
        {"set-task",
         {"N", 1, 1, N_("set the task number"),
          [](const Words& a) {
              const int task = IntArgument(a[0], "N", 0, INT_MAX);
              return Linked([task](Ops& o) { return o.ApplyTaskNumber(task); });
          }}},
        {"day-sum",
         {"YUAN", 1, 1, N_("set the daily income statistic amount"),
          [](const Words& a) {
              const double yuan = YuanArgument(a[0], "YUAN");
              return Linked([yuan](Ops& o) { return o.ApplyDaySum(yuan); });
          }}},
        {"trade",
         {"", 0, 0, N_("collect one trade record"),
          [](const Words&) { return Linked([](Ops& o) { return o.CollectTrade(); }); }}},
        {"trades",
         {"[--db | --output FILE]", 0, 2,
          N_("collect every trade record, each kept (FILE: appended; --db: booked in the "
             "database, else kept in the outbox or the refused file) before it is acknowledged"),
          [](const Words& a) -> ActionStep {
              std::string path;
              if (a.size() == 2 && a[0] == "--output")
                  path = a[1];
              else if (a.size() == 1 && a[0].rfind("--output=", 0) == 0)
                  path = a[0].substr(9);
              else if (!a.empty())
                  throw UsageError(TextFormat(_("usage: %s"), "trades [--db | --output FILE]"));
              if (!a.empty() && path.empty())
                  throw UsageError(_("--output needs a file name"));
              // Each record is kept where the face keeps records before the terminal may drop
              // it.
              return [path](ActionContext& c) {
                  return c.face.Collect(path, [&](const ActionFace::Keep& keep) {
                      return c.ops.RunLinked([&] { return CollectAllFlow(c.ops).Run(keep); });
                  });
              };
          },
          false, true, false, SiteOffer{"采集交易记录", "siteCollect"}}},
        {"scan",
         {"[FROM-TO]", 0, 1, N_("find the terminals that answer on the line (default 1-255)"),
          [](const Words& a) -> ActionStep {
              // Without a range: the line's own addresses in a run over many lines.
              const std::vector<int> range = a.empty() ? std::vector<int>{} : ScanRange(a[0]);
              return [range](ActionContext& c) {
                  ScanPlan plan{range, c.scanWaitMs};
                  if (plan.addresses.empty())
                      plan.addresses =
                          c.lineAddresses.empty() ? AddressRange(1, 255) : c.lineAddresses;
                  return c.ops.RunLinked([&] { return LineScan(c.ops).Run(plan); });
              };
          },
          true, true, true}},
        {"line-check",
         {"[ADDRESSES]", 0, 1,
          N_("check the line: device, MARK/SPACE, echo, the rate the terminals answer at, "
             "noise (default addresses 1-32)"),
          [](const Words& a) -> ActionStep {
              LineCheckPlan plan;
              try {
                  plan.addresses = ParseAddressList(a.empty() ? "1-32" : a[0]);
              } catch (const std::invalid_argument& e) {
                  throw UsageError(std::string("line-check: ") + e.what());
              }
              // A copy for each run: the lines of a run use one step at once.
              return [plan](ActionContext& c) {
                  LineCheckPlan run = plan;
                  if (!c.lineAddresses.empty() && run.addresses == ParseAddressList("1-32"))
                      run.addresses = c.lineAddresses;
                  return LineCheck(c.ops).Run(run);
              };
          },
          true}},
        {"trade-end",
         {"", 0, 0, N_("end trade collection"),
          [](const Words&) { return Linked([](Ops& o) { return o.FinishCollect(); }); }}},
        {"recollect",
         {"FROM TO", 2, 2, N_("re-collect one record of the days FROM to TO"),
          [](const Words& a) {
              const double from = DateArgument(a[0], "FROM");
              const double to = DateArgument(a[1], "TO");
              return Linked([from, to](Ops& o) { return o.RecollectRange(from, to); });
          }}},
        {"recollect-end",
         {"", 0, 0, N_("end re-collection"),
          [](const Words&) { return Linked([](Ops& o) { return o.FinishRecollect(); }); }}},
        {"clear-trades",
         {"", 0, 0, N_("clear the trade records, unconfirmed"),
          [](const Words&) { return Linked([](Ops& o) { return o.ClearTradeArea(); }); }}},
        {"category",
         {"N", 1, 1, N_("read personnel category N"),
          [](const Words& a) {
              const int number = IntArgument(a[0], "N", 0, 255);
              return Linked([number](Ops& o) { return o.QueryCategory(number); });
          }}},
        {"set-category",
         {"N BASE LIMIT COUNT", 4, 4, N_("set category N (yuan, yuan, count)"),
          [](const Words& a) {
              const int number = IntArgument(a[0], "N", 0, 255);
              const double base = YuanArgument(a[1], "BASE");
              const double limit = YuanArgument(a[2], "LIMIT");
              const int count = IntArgument(a[3], "COUNT", 0, 255);
              return Linked([=](Ops& o) { return o.ApplyCategory(number, base, limit, count); });
          }}},
        {"card-key",
         {"KEY BASIC CONSUMPTION", 3, 3, N_("set the card key (6 hex bytes, quoted) and sectors"),
          [](const Words& a) {
              const std::string key = a[0];
              const int basic = IntArgument(a[1], "BASIC", 0, 255);
              const int consume = IntArgument(a[2], "CONSUMPTION", 0, 255);
              return Linked([=](Ops& o) { return o.ApplyCardKey(key, basic, consume); });
          }}},
        {"flash",
         {"SECTOR ADDR LEN", 3, 3, N_("read LEN (1 to 26) bytes of flash"),
          [](const Words& a) {
              const int sector = IntArgument(a[0], "SECTOR", 0, 65535);
              const int address = IntArgument(a[1], "ADDR", 0, 65535);
              const int length = IntArgument(a[2], "LEN");
              return Linked([=](Ops& o) { return o.QueryFlash(sector, address, length); });
          }}},
        {"voice",
         {"FILE...", 1, SIZE_MAX, N_("clear voice prompts, download WAV files"),
          [](const Words& a) {
              return Download([a](DownloadList& list) {
                  list.OpenVoiceFiles(a);
                  return list.DownloadVoiceFiles();
              });
          },
          false, false, false, SiteOffer{"下载语音", "siteVoice"}}},
        {"upgrade",
         {"FILE", 1, 1, N_("download a firmware upgrade image"),
          [](const Words& a) {
              return Download([path = a[0]](DownloadList& list) {
                  list.OpenUpgradeFile(path);
                  return list.DownloadUpgradeFile();
              });
          },
          false, false, false, SiteOffer{"下载程序", "siteUpgrade"}}},
        {"clear-fonts",
         {"", 0, 0, N_("clear the font and icon library"),
          [](const Words&) {
              return Download([](DownloadList& list) { return list.ClearFontIconFiles(); });
          }}},
        {"fonts",
         {"FILE...", 1, SIZE_MAX, N_("download font and icon files"),
          [](const Words& a) {
              return Download([a](DownloadList& list) {
                  list.OpenFontIconFiles(a);
                  return list.DownloadFontIconFiles();
              });
          },
          false, false, false, SiteOffer{"下载字库", "siteFonts"}}},
    };
    return actions;
}
