// One refresh of a site: every terminal of every line surveyed (terminal_survey.h), the lines
// at once, on each line the terminals one after another; each terminal's answer goes out as
// it comes, from the thread of its line.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "lines_run.h"
#include "terminal_survey.h"

// What a round learned of one terminal.
struct SiteAnswer {
    TerminalSurvey survey;
    // Not surveyed in this round, and why ("已取消"); empty when it was.
    std::string note;
    // It answered, but the round stopped before all its values were read.
    bool cut = false;
    std::chrono::system_clock::time_point at;  // when the answer was made
};

// The line (as a lines file would list it) that the link settings open, for telling whether
// a line of a site is the bus the main window works on; none when the settings name no link.
std::optional<LineSpec> LineOfLink(const LinkSettings& link);

class SiteRound {
  public:
    static constexpr const char* kStopped = "已取消";
    static constexpr const char* kInUse = "主窗口正在使用该线路";

    using Answer = std::function<void(const SiteAnswer&)>;
    // Surveys every terminal of `plan`, except those of a line that reaches the bus of
    // `inUse` (the main window's link while it runs an action). `answer` is called from the
    // lines' threads and from the thread of Run, once for every listed terminal.
    SiteRound(LinesPlan plan, std::optional<LineSpec> inUse, Answer answer);

    // Runs the round and returns once every line has ended; host names are looked up here.
    void Run();
    // Stops every line between two exchanges; terminals not surveyed then are answered
    // kStopped. From any thread.
    void Stop();

  private:
    // Called on the lines' threads.
    void Send(SiteAnswer answer);

    LinesPlan plan_;
    std::optional<LineSpec> inUse_;
    Answer answer_;
    std::optional<LinesRun> run_;  // made by Run
    std::mutex mutex_;             // guards the three below
    bool stopped_ = false;
    std::set<std::pair<std::string, int>> answered_;
};
