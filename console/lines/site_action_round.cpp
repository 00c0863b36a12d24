#include "site_action_round.h"

#include <utility>

#include "line_bus.h"
#include "link_url.h"
#include "terminal_protocol.h"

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

// The lines of one line's presenters: each piece of a line with the terminal's prefix; the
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
        note.answer = SiteAnswer{survey, {}, false, std::chrono::system_clock::now()};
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
            // The presenters' failure lines say so; what comes after them (a count, a retry)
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
               const MakeSiteAction& make, std::function<void(const SiteActionNote&)> send)
        : log_(line.name, send,
               [this](const std::string& name, int address) {
                   return SurveyTerminal(protocol_, name, address);
               }),
          presenter_(settings, log_, session),
          protocol_(session),
          send_(std::move(send)) {
        presenter_.SetProgress([this](int sent, int total) {
            const int percent = total > 0 ? static_cast<int>(100LL * sent / total) : 0;
            if (percent == percent_)
                return;
            percent_ = percent;
            SiteActionNote note = Note(SiteActionNote::Kind::Progress, log_.Line(), log_.Address());
            note.percent = percent;
            send_(note);
        });
        action_ = make(line, presenter_, log_);
    }

    CCommandPresenter& Presenter() override { return presenter_; }
    void AtTerminal(int address) override { log_.At(address); }
    void Begin(const std::string& step, bool) override {
        step_ = step;
        percent_ = -1;
    }
    void End(bool done) override {
        // A terminal that does not answer its poll gets no action.
        if (step_ == "state" && done)
            return;
        const bool succeeded = done && step_ != "state";
        SiteActionNote note = Note(SiteActionNote::Kind::Outcome, log_.Line(), log_.Address(),
                                   log_.Outcome(succeeded));
        note.done = succeeded;
        send_(note);
    }
    int RunAction() override { return action_ ? action_(presenter_, log_.Address()) : 0; }

  private:
    PrefixedLog log_;
    CFileDownloadPresenter presenter_;
    CTerminalProtocol protocol_;  // on the presenter's session, for a survey after the action
    std::function<void(const SiteActionNote&)> send_;
    SiteTerminalAction action_;
    std::string step_;
    int percent_ = -1;
};

SiteActionNote NotRun(const LineSpec& line, int address, std::string why, bool skipped) {
    SiteActionNote note = Note(SiteActionNote::Kind::Outcome, line.name, address, std::move(why));
    note.skipped = skipped;
    return note;
}

}  // namespace

std::string SiteLinePrefix(const std::string& line, int address) {
    return address > 0 ? "[" + line + " " + std::to_string(address) + "] " : "[" + line + "] ";
}

SiteActionRound::SiteActionRound(LinesPlan plan, std::optional<LineSpec> inUse, std::string name,
                                 MakeSiteAction make, Notify notify)
    : plan_(std::move(plan)),
      inUse_(std::move(inUse)),
      name_(std::move(name)),
      make_(std::move(make)),
      notify_(std::move(notify)) {}

void SiteActionRound::Run() {
    // A line on the main window's bus would take its connection over.
    LinesPlan run{{}, plan_.baud, plan_.lineOptions, plan_.reservedPorts};
    if (inUse_ && inUse_->kind == LineSpec::Kind::Serial)
        run.reservedPorts.insert(inUse_->port);
    LineBusFinder buses(ResolveIpv4);
    const std::string inUse = inUse_ ? buses.Of(*inUse_).key : std::string();
    for (const LineSpec& line : plan_.lines) {
        if (inUse_ && buses.Of(line).key == inUse) {
            for (int address : line.addresses)
                Send(NotRun(line, address, kInUse, true));
        } else {
            run.lines.push_back(line);
        }
    }
    {
        const std::lock_guard lock(mutex_);
        if (!stopped_) {
            run_.emplace(
                run, LinesAction{name_, true, true, false},
                [this](const LineSpec& line, const LinkSettings& settings, LinkSession& session) {
                    return std::make_unique<ActionWork>(
                        line, settings, session, make_,
                        [this](const SiteActionNote& n) { Send(n); });
                });
        }
    }
    std::vector<LineTally> tallies(run.lines.size());
    if (run_)
        tallies = run_->Run();
    // What a line did not reach: stopped before it, or the line could not run at all.
    for (size_t i = 0; i < run.lines.size(); ++i) {
        for (int address : run.lines[i].addresses) {
            bool concluded = false;
            {
                const std::lock_guard lock(mutex_);
                concluded = concluded_.count({run.lines[i].name, address}) > 0;
            }
            if (!concluded)
                Send(NotRun(run.lines[i], address,
                            tallies[i].error.empty() ? kStopped : tallies[i].error,
                            tallies[i].error.empty()));
        }
    }
}

void SiteActionRound::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (run_)
        run_->Stop();
}

void SiteActionRound::Send(const SiteActionNote& note) {
    if (note.kind == SiteActionNote::Kind::Outcome) {
        const std::lock_guard lock(mutex_);
        concluded_.insert({note.line, note.address});
    }
    notify_(note);
}
