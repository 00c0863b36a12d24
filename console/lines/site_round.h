// A round of surveys over a site: every terminal of every line surveyed (terminal_survey.h),
// the lines at once (lines_run.h), on each line the terminals one after another through one
// link opening; each terminal's answer goes out as it comes, from the thread of its line. The
// site window's 刷新 and vktm survey both run it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "lines_run.h"
#include "terminal_survey.h"

// What a round learned of one terminal.
struct SiteAnswer {
    TerminalSurvey survey;
    // Not surveyed in this round, and why ("已取消"); empty when it was.
    std::string note;
    std::chrono::system_clock::time_point at;  // when the answer was made
    // Done: surveyed; Failed: its line's link did not open (`survey.failure` says why);
    // otherwise why it was not surveyed. A survey that a stop cut short is not the
    // terminal's answer: it is Interrupted, as one the stop came before.
    TerminalEnd end = TerminalEnd::Done;
};

class SiteRound {
  public:
    static constexpr const char* kStopped = "已取消";
    static constexpr const char* kInUse = "主窗口正在使用该线路";

    using Answer = std::function<void(const SiteAnswer&)>;
    // What a line's operations write (a link that does not open), as it is written.
    using Written = std::function<void(const LineSpec& line, std::string_view text)>;
    // `answer` is called from the lines' threads and from the thread of Run, once for every
    // listed terminal.
    SiteRound(LinesPlan plan, Answer answer, Written written = {});

    // Runs the round and returns once every line has ended; host names are looked up here.
    void Run();
    // Stops every line between two exchanges; terminals not surveyed then are answered
    // kStopped. From any thread, before Run too.
    void Stop();

  private:
    Answer answer_;
    Written written_;
    LinesRun run_;
};
