/*
 * Surveys every terminal of a plan's lines on top of LinesRun, with an action that always runs and
 * is not preceded by a state poll. SurveyWork opens each line's link once through Around and sends
 * one SiteAnswer for each terminal it surveys. Terminals that fail or are stopped get an answer
 * without survey data from Ended, and lines that never ran get one from the constructor's end
 * callback. KeptLines collects the operations' log, so a link that did not open can report that
 * text as the reason.
 */
#include "site_round.h"

#include "translated.h"

namespace {

// The lines the operations write, kept as one text: a link that does not open says why there.
class KeptLines : public LogSink {
  public:
    KeptLines(const LineSpec& line, const SiteRound::Written& written)
        : line_(line), written_(written) {}
    // Each piece goes to `written_` as it arrives, then is joined to the rest with line breaks
    // turned into spaces: "a\r\nb" followed by "c" keeps "a  b c".
    void Append(std::string_view line) override {
        if (written_)
            written_(line_, line);
        std::string text(line);
        for (char& c : text) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
        text_ += (text_.empty() ? "" : " ") + text;
    }
    const std::string& Text() const { return text_; }

  private:
    // References: the work is told that the line and SiteRound's own `written_` outlive it.
    const LineSpec& line_;
    const SiteRound::Written& written_;
    std::string text_;
};

// An answer carrying no survey: `note` for a stop or a busy bus, `failure` for why the terminal
// could not be reached.
SiteAnswer Unsurveyed(const LineSpec& line, int address, TerminalEnd end, std::string note,
                      std::string failure) {
    SiteAnswer answer;
    answer.survey.line = line.name;
    answer.survey.address = address;
    answer.survey.failure = std::move(failure);
    answer.note = std::move(note);
    answer.at = std::chrono::system_clock::now();
    answer.end = end;
    return answer;
}

// One line of a round: its link opened once, its terminals surveyed one after another.
class SurveyWork : public LineWork {
  public:
    SurveyWork(const LineSpec& line, const LinkSettings& settings, LinkSession& session,
               const SiteRound::Answer& send, const SiteRound::Written& written)
        : line_(line), log_(line, written), ops_(settings, log_, session), send_(send) {}

    TerminalOperations& Operations() override { return ops_; }
    void Around(const std::function<void()>& terminals) override {
        // One RunLinked around every terminal keeps the link open across them; its result is
        // ignored, and RunTerminals ends any terminal the loop did not reach.
        ops_.RunLinked([&] {
            terminals();
            return 1;
        });
    }
    void AtTerminal(int address) override { address_ = address; }
    void Begin(const std::string&, bool) override {}
    void End(bool) override {}

    // Returning 0 after a stop sends nothing here; RunTerminals then ends the terminal as
    // Interrupted, and Ended reports it as stopped.
    int RunAction() override {
        const auto stop = [this] { return ops_.CancelRequested(); };
        SiteAnswer answer;
        answer.survey = SurveyTerminal(ops_, line_.name, address_, stop);
        if (stop())
            return 0;  // cut short: a poll the stop cut reads as silence, a value as unread
        answer.at = std::chrono::system_clock::now();
        send_(answer);
        return 1;
    }

    void Ended(int address, TerminalEnd end) override {
        // The kept text covers everything the line's operations wrote, not only this terminal's
        // lines; a Done terminal was already answered by RunAction.
        if (end == TerminalEnd::Failed) {
            const std::string why = log_.Text().empty() ? _("the link did not open") : log_.Text();
            send_(Unsurveyed(line_, address, end, {}, why));
        } else if (end != TerminalEnd::Done) {
            send_(Unsurveyed(line_, address, end, SiteRound::kStopped, {}));
        }
    }

  private:
    const LineSpec& line_;
    KeptLines log_;
    TerminalOperations ops_;
    const SiteRound::Answer& send_;
    int address_ = 0;
};

}  // namespace

SiteRound::SiteRound(LinesPlan plan, Answer answer, Written written)
    : answer_(std::move(answer)),
      written_(std::move(written)),
      run_(
          std::move(plan), LinesAction{"survey", true, true, false, false},
          [this](const LineSpec& line, const LinkSettings& settings, LinkSession& session) {
              return std::make_unique<SurveyWork>(line, settings, session, answer_, written_);
          },
          [this](const LineSpec& line, int address, TerminalEnd end, const std::string& why) {
              // The lines that never ran; the others' work answers for them.
              if (end == TerminalEnd::Busy)
                  answer_(Unsurveyed(line, address, end, kInUse, {}));
              else if (end == TerminalEnd::LineFailed)
                  answer_(Unsurveyed(line, address, end, {}, why));
          }) {}

void SiteRound::Run() {
    run_.Run();
}

void SiteRound::Stop() {
    run_.Stop();
}
