#include "site_round.h"

#include "command_presenter.h"
#include "field_values.h"
#include "line_bus.h"
#include "link_url.h"

namespace {

// The lines a presenter writes, kept as one text: a link that does not open says why there.
class KeptLines : public LogSink {
  public:
    void Append(std::string_view line) override {
        std::string text(line);
        for (char& c : text) {
            if (c == '\r' || c == '\n')
                c = ' ';
        }
        text_ += (text_.empty() ? "" : " ") + text;
    }
    const std::string& Text() const { return text_; }

  private:
    std::string text_;
};

// One line of a round: its link opened once, its terminals surveyed one after another.
class SurveyWork : public LineWork {
  public:
    SurveyWork(const LineSpec& line, const LinkSettings& settings, LinkSession& session,
               std::function<void(SiteAnswer)> send)
        : line_(line),
          presenter_(settings, log_, session),
          protocol_(session),
          send_(std::move(send)) {}

    CCommandPresenter& Presenter() override { return presenter_; }
    void AtTerminal(int) override {}
    void Begin(const std::string&, bool) override {}
    void End(bool) override {}

    int RunAction() override {
        const auto stop = [this] { return presenter_.CancelRequested(); };
        bool opened = false;
        const int done = presenter_.RunLinked([&] {
            opened = true;
            for (int address : line_.addresses) {
                if (stop())
                    return 0;  // the round answers the rest
                SiteAnswer answer;
                answer.survey = SurveyTerminal(protocol_, line_.name, address, stop);
                answer.cut = stop() && answer.survey.answered && !answer.survey.clock &&
                             !answer.survey.clockUnreadable;
                answer.at = std::chrono::system_clock::now();
                send_(std::move(answer));
            }
            return 1;
        });
        if (!opened) {
            for (int address : line_.addresses) {
                SiteAnswer answer;
                answer.survey.line = line_.name;
                answer.survey.address = address;
                answer.survey.failure = log_.Text();
                answer.at = std::chrono::system_clock::now();
                send_(std::move(answer));
            }
        }
        return done;
    }

  private:
    const LineSpec& line_;
    KeptLines log_;
    CCommandPresenter presenter_;
    CTerminalProtocol protocol_;  // on the presenter's session, which it opens
    std::function<void(SiteAnswer)> send_;
};

SiteAnswer Unsurveyed(const LineSpec& line, int address, std::string note, std::string failure) {
    SiteAnswer answer;
    answer.survey.line = line.name;
    answer.survey.address = address;
    answer.survey.failure = std::move(failure);
    answer.note = std::move(note);
    answer.at = std::chrono::system_clock::now();
    return answer;
}

}  // namespace

std::optional<LineSpec> LineOfLink(const LinkSettings& link) {
    LineSpec line;
    if (link.SerialMode()) {
        line.kind = LineSpec::Kind::Serial;
        line.port = DialogInt(link.PortText());
        if (line.port < 1 || line.port > 255)
            return std::nullopt;
        return line;
    }
    line.kind = link.Rfc2217Mode() ? LineSpec::Kind::Rfc2217 : LineSpec::Kind::Converter;
    line.ip = link.IpAddressText();
    line.tcpPort = DialogInt(link.TcpPortText());
    if (line.ip.empty())
        return std::nullopt;
    return line;
}

SiteRound::SiteRound(LinesPlan plan, std::optional<LineSpec> inUse, Answer answer)
    : plan_(std::move(plan)), inUse_(std::move(inUse)), answer_(std::move(answer)) {}

void SiteRound::Run() {
    // A line on the main window's bus would take its connection over.
    LinesPlan run{{}, plan_.baud, plan_.lineOptions, plan_.reservedPorts};
    // Nor may a line named by its device take the number the main window's link opens by.
    if (inUse_ && inUse_->kind == LineSpec::Kind::Serial)
        run.reservedPorts.insert(inUse_->port);
    LineBusFinder buses(ResolveIpv4);
    const std::string inUse = inUse_ ? buses.Of(*inUse_).key : std::string();
    for (const LineSpec& line : plan_.lines) {
        if (inUse_ && buses.Of(line).key == inUse) {
            for (int address : line.addresses)
                Send(Unsurveyed(line, address, kInUse, {}));
        } else {
            run.lines.push_back(line);
        }
    }
    {
        const std::lock_guard lock(mutex_);
        if (!stopped_) {
            run_.emplace(
                run, LinesAction{"survey", true, false, true},
                [this](const LineSpec& line, const LinkSettings& settings, LinkSession& session) {
                    return std::make_unique<SurveyWork>(line, settings, session,
                                                        [this](SiteAnswer a) { Send(a); });
                });
        }
    }
    std::vector<LineTally> tallies(run.lines.size());
    if (run_)
        tallies = run_->Run();
    // What a line did not reach: stopped before it, or the line could not run at all.
    for (size_t i = 0; i < run.lines.size(); ++i) {
        for (int address : run.lines[i].addresses) {
            bool answered = false;
            {
                const std::lock_guard lock(mutex_);
                answered = answered_.count({run.lines[i].name, address}) > 0;
            }
            if (answered)
                continue;
            if (tallies[i].busy)
                Send(Unsurveyed(run.lines[i], address, kInUse, {}));
            else if (tallies[i].error.empty())
                Send(Unsurveyed(run.lines[i], address, kStopped, {}));
            else
                Send(Unsurveyed(run.lines[i], address, {}, tallies[i].error));
        }
    }
}

void SiteRound::Stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    if (run_)
        run_->Stop();
}

void SiteRound::Send(SiteAnswer answer) {
    {
        const std::lock_guard lock(mutex_);
        answered_.insert({answer.survey.line, answer.survey.address});
    }
    answer_(answer);
}
