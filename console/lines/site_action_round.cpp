#include "site_action_round.h"

#include "line_bus.h"
#include "link_url.h"

namespace {

// The lines of one line's presenters: each piece of a line with the terminal's prefix, the
// last one kept as the terminal's outcome.
class PrefixedLog : public LogSink {
  public:
    PrefixedLog(std::string line, std::function<void(const SiteActionNote&)> send)
        : line_(std::move(line)), send_(std::move(send)) {}

    void At(int address) {
        address_ = address;
        last_.clear();
    }
    const std::string& Last() const { return last_; }
    int Address() const { return address_; }
    const std::string& Line() const { return line_; }

    void Append(std::string_view text) override {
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
            send_({SiteActionNote::Kind::Line, line_, address_,
                   SiteLinePrefix(line_, address_) + piece, 0, false});
        }
    }

  private:
    const std::string line_;
    const std::function<void(const SiteActionNote&)> send_;
    int address_ = 0;
    std::string last_;
};

class ActionWork : public LineWork {
  public:
    ActionWork(const LineSpec& line, const LinkSettings& settings, LinkSession& session,
               const MakeSiteAction& make, std::function<void(const SiteActionNote&)> send)
        : log_(line.name, send), presenter_(settings, log_, session), send_(std::move(send)) {
        presenter_.SetProgress([this](int sent, int total) {
            const int percent = total > 0 ? static_cast<int>(100LL * sent / total) : 0;
            if (percent == percent_)
                return;
            percent_ = percent;
            send_(
                {SiteActionNote::Kind::Progress, log_.Line(), log_.Address(), {}, percent, false});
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
        send_({SiteActionNote::Kind::Outcome, log_.Line(), log_.Address(), log_.Last(), 0,
               done && step_ != "state"});
    }
    int RunAction() override { return action_ ? action_(presenter_, log_.Address()) : 0; }

  private:
    PrefixedLog log_;
    CFileDownloadPresenter presenter_;
    std::function<void(const SiteActionNote&)> send_;
    SiteTerminalAction action_;
    std::string step_;
    int percent_ = -1;
};

SiteActionNote NotRun(const LineSpec& line, int address, std::string why) {
    return {SiteActionNote::Kind::Outcome, line.name, address, std::move(why), 0, false};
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
                Send(NotRun(line, address, kInUse));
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
                            tallies[i].error.empty() ? kStopped : tallies[i].error));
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
