#include "site_action_round.h"

#include <utility>

namespace {

SiteActionNote Note(SiteActionNote::Kind kind, const std::string& line, int address,
                    std::string text = {}) {
    SiteActionNote note;
    note.kind = kind;
    note.line = line;
    note.address = address;
    note.text = std::move(text);
    return note;
}

SiteActionNote NotRun(const std::string& line, int address, std::string why, bool skipped) {
    SiteActionNote note = Note(SiteActionNote::Kind::Outcome, line, address, std::move(why));
    note.skipped = skipped;
    return note;
}

constexpr const char* kStopped = SiteRound::kStopped;

// The lines of one line's operations: each piece of a line with the terminal's prefix; the
// last one, and the first that tells of a failure, kept for the terminal's outcome.
class PrefixedLog : public SiteActionLog {
  public:
    PrefixedLog(std::string line, std::function<void(const SiteActionNote&)> send,
                std::function<TerminalSurvey(const std::string& line, int address)> survey)
        : line_(std::move(line)), send_(std::move(send)), survey_(std::move(survey)) {}

    void At(int address) {
        address_ = address;
        last_.clear();
        lastHead_.clear();
        marked_.clear();
        failure_.clear();
    }
    // What the outcome of the terminal's action says: why it failed, or its last line.
    const std::string& Outcome(bool done) const {
        if (done)
            return last_;
        return !marked_.empty() ? marked_ : !failure_.empty() ? failure_ : last_;
    }
    int Address() const { return address_; }
    const std::string& Line() const { return line_; }

    // The first line of the message written last says what went wrong; lines after it (a
    // driver's own words) are details.
    void Failed() override {
        if (marked_.empty())
            marked_ = lastHead_.empty() ? last_ : lastHead_;
    }
    TerminalSurvey SurveyAgain() override {
        const TerminalSurvey survey = survey_(line_, address_);
        SiteActionNote note = Note(SiteActionNote::Kind::Survey, line_, address_);
        note.answer = SiteAnswer{survey, {}, std::chrono::system_clock::now()};
        send_(note);
        return survey;
    }

    void Append(std::string_view text) override {
        bool head = true;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string piece(text.substr(start, end - start));
            if (!piece.empty() && piece.back() == '\r')
                piece.pop_back();
            start = end + 1;
            if (piece.empty())
                continue;  // a blank line says nothing once prefixed
            last_ = piece;
            if (std::exchange(head, false))
                lastHead_ = piece;
            // The operations' failure lines say so; what comes after them (a count, a retry)
            // does not tell why.
            if (failure_.empty() && piece.find("失败") != std::string::npos)
                failure_ = piece;
            send_(Note(SiteActionNote::Kind::Line, line_, address_,
                       SiteLinePrefix(line_, address_) + piece));
        }
    }

  private:
    const std::string line_;
    const std::function<void(const SiteActionNote&)> send_;
    const std::function<TerminalSurvey(const std::string& line, int address)> survey_;
    int address_ = 0;
    std::string lastHead_;  // the first line of the message written last
    std::string last_;
    std::string marked_;   // by the action
    std::string failure_;  // the first line that says 失败
};

class ActionWork : public LineWork {
  public:
    ActionWork(const LineSpec& line, const LinkSettings& settings, LinkSession& session,
               const MakeSiteAction& make, const SiteActionRound::Notify& send)
        : log_(line.name, send,
               [this](const std::string& name, int address) {
                   return SurveyTerminal(ops_, name, address);
               }),
          ops_(settings, log_, session),
          send_(send) {
        ops_.SetProgress([this](int sent, int total) {
            const int percent = total > 0 ? static_cast<int>(100LL * sent / total) : 0;
            if (percent == percent_)
                return;
            percent_ = percent;
            SiteActionNote note = Note(SiteActionNote::Kind::Progress, log_.Line(), log_.Address());
            note.percent = percent;
            send_(note);
        });
        action_ = make(line, ops_, log_);
    }

    TerminalOperations& Operations() override { return ops_; }
    void AtTerminal(int address) override {
        log_.At(address);
        told_ = false;
    }
    void Begin(const std::string& step, bool) override {
        step_ = step;
        percent_ = -1;
    }
    // A terminal that does not answer its poll gets no action; one that does has its outcome
    // told by the action.
    void End(bool done) override { told_ = step_ != "state" || !done; }
    int RunAction() override { return action_ ? action_(ops_, log_.Address()) : 0; }

    void Ended(int address, TerminalEnd end) override {
        if (!std::exchange(told_, false) || end == TerminalEnd::NotReached) {
            // Never asked: stopped before it, or after its poll before the action.
            send_(NotRun(log_.Line(), address, kStopped, true));
            return;
        }
        const bool succeeded = end == TerminalEnd::Done;
        SiteActionNote note =
            Note(SiteActionNote::Kind::Outcome, log_.Line(), address, log_.Outcome(succeeded));
        note.done = succeeded;
        send_(note);
    }

  private:
    PrefixedLog log_;
    TerminalOperations ops_;  // a survey after the action asks through its protocol too
    const SiteActionRound::Notify& send_;
    SiteTerminalAction action_;
    std::string step_;
    bool told_ = false;  // a step of the terminal's ran to an outcome
    int percent_ = -1;
};

}  // namespace

std::string SiteLinePrefix(const std::string& line, int address) {
    return address > 0 ? "[" + line + " " + std::to_string(address) + "] " : "[" + line + "] ";
}

SiteActionRound::SiteActionRound(LinesPlan plan, std::string name, MakeSiteAction make,
                                 Notify notify)
    : make_(std::move(make)),
      notify_(std::move(notify)),
      run_(
          std::move(plan), LinesAction{std::move(name), true, true, false},
          [this](const LineSpec& line, const LinkSettings& settings, LinkSession& session) {
              return std::make_unique<ActionWork>(line, settings, session, make_, notify_);
          },
          [this](const LineSpec& line, int address, TerminalEnd end, const std::string& why) {
              // The lines that never ran; the others' work tells each terminal's outcome. A
              // busy line is no fault of its terminals.
              if (end == TerminalEnd::Busy)
                  notify_(NotRun(line.name, address, kInUse, true));
              else if (end == TerminalEnd::LineFailed)
                  notify_(NotRun(line.name, address, why, false));
          }) {}

void SiteActionRound::Run() {
    run_.Run();
}

void SiteActionRound::Stop() {
    run_.Stop();
}
