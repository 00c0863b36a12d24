// One action (校时, 采集, a download...) on the chosen terminals of a site: the lines at once, on
// each line the terminals one after another, each polled first, as `vktm --lines` runs them.
// Each terminal's lines, download progress and outcome go out as they come, from the thread
// of its line; an action may survey its terminal again afterwards (a clock read back) for its
// row.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "lines_run.h"
#include "site_round.h"

struct SiteActionNote {
    enum class Kind {
        Line,      // a line of the log, prefixed with the line and address
        Progress,  // a download's percent
        Outcome,   // once per chosen terminal: how its action ended
        Survey,    // what the action read back of the terminal (its clock once set)
    };
    Kind kind = Kind::Line;
    std::string line;  // the line's name in the lines file
    int address = 0;   // 0 for a line about the whole line (the files it sends)
    // Line: the prefixed text. Outcome: why the action failed (the first line the action
    // marked so, else its first line that says 失败, else its last), the last line when it
    // succeeded, or why it was not reached.
    std::string text;
    int percent = 0;    // Progress
    bool done = false;  // Outcome: the action succeeded
    // Outcome: the terminal was never asked (stopped before it, or the main window's line).
    bool skipped = false;
    std::optional<SiteAnswer> answer;  // Survey
};

// The log an action writes through: each line goes out with the terminal's prefix.
class SiteActionLog : public LogSink {
  public:
    // The line written last is why the terminal's action fails (the first one marked counts).
    virtual void Failed() = 0;
    // Surveys the terminal on the line's link as 刷新 does (a clock read back once set); what
    // it learns goes to the terminal's row too.
    virtual TerminalSurvey SurveyAgain() = 0;
};

// "[食堂一楼 3] " (or "[食堂一楼] " for the line itself) before each line of the log.
std::string SiteLinePrefix(const std::string& line, int address);

// The action of one terminal, run after its poll on the line's operations; 1 when done.
using SiteTerminalAction = std::function<int(TerminalOperations& operations, int address)>;
// Made on each line's thread before its first terminal; `log` writes with the line's prefix.
using MakeSiteAction = std::function<SiteTerminalAction(
    const LineSpec& line, TerminalOperations& operations, SiteActionLog& log)>;

class SiteActionRound {
  public:
    static constexpr const char* kStopped = SiteRound::kStopped;
    static constexpr const char* kInUse = SiteRound::kInUse;

    using Notify = std::function<void(const SiteActionNote&)>;
    // `name` as the outcome calls the action ("校时"). Leaves alone every line on a bus another
    // link holds, and the one of the plan's link in use (the main window's, while it runs an
    // action).
    SiteActionRound(LinesPlan plan, std::string name, MakeSiteAction make, Notify notify);

    // Runs the round and returns once every line has ended.
    void Run();
    // Stops every line between two exchanges; from any thread, before Run too.
    void Stop();

  private:
    MakeSiteAction make_;
    Notify notify_;
    LinesRun run_;
};
