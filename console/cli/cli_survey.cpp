#include "cli_survey.h"

#include <chrono>
#include <map>
#include <mutex>

#include "cli_lines.h"
#include "command_presenter.h"
#include "field_values.h"
#include "interrupt_watch.h"
#include "lines_run.h"
#include "result_output.h"
#include "survey_output.h"
#include "translated.h"

namespace {

// The surveys of a run as they come from the line threads; each row is written at once.
class SurveySink {
  public:
    SurveySink(RunOutput& output, double maxDrift, bool rows)
        : output_(output), maxDrift_(maxDrift), rows_(rows) {}

    void Add(const TerminalSurvey& s) {
        {
            const std::lock_guard lock(mutex_);
            found_[s.line].push_back(s);
        }
        if (!rows_)
            return;
        if (output_.Format() == OutputFormat::Text)
            output_.Write(output_.Out(), Lead(s) + SurveyLine(s, maxDrift_) + "\n");
        else
            output_.WriteRow(output_.Out(), SurveyRow(s, maxDrift_));
    }

    // Every survey, in the order of the lines and of their addresses.
    std::vector<TerminalSurvey> InOrder(const std::vector<LineSpec>& lines) {
        const std::lock_guard lock(mutex_);
        std::vector<TerminalSurvey> all;
        for (const auto& line : lines)
            for (int addr : line.addresses)
                for (const auto& s : found_[line.name])
                    if (s.address == addr)
                        all.push_back(s);
        return all;
    }

    static std::string Lead(const TerminalSurvey& s) {
        return (s.line.empty() ? "" : s.line + " ") + std::to_string(s.address) + ": ";
    }

  private:
    RunOutput& output_;
    const double maxDrift_;
    const bool rows_;
    std::mutex mutex_;
    std::map<std::string, std::vector<TerminalSurvey>> found_;
};

// A terminal of a line that could not be surveyed at all.
TerminalSurvey Failed(const std::string& line, int address, const std::string& why) {
    TerminalSurvey s;
    s.line = line;
    s.address = address;
    s.failure = why;
    return s;
}

// The presenter's lines (a link that does not open) go to standard error, naming the line;
// the last one explains the line's failed rows.
class LineLog : public LogSink {
  public:
    LineLog(RunOutput& output, std::string prefix) : output_(output), prefix_(std::move(prefix)) {}
    void Append(std::string_view line) override {
        last_ = line;
        output_.Write(output_.Err(), prefix_ + last_ + "\n");
    }
    const std::string& Last() const { return last_; }

  private:
    RunOutput& output_;
    const std::string prefix_;
    std::string last_;
};

// One line's survey: the link opened once, the terminals one after another.
class SurveyWork : public LineWork {
  public:
    SurveyWork(const LineSpec& line, const LinkSettings& settings, LinkSession& session,
               RunOutput& output, SurveySink& sink, TracedSessions& traced)
        : line_(line),
          sink_(sink),
          log_(output, line.name.empty() ? "" : line.name + ": "),
          presenter_(settings, log_, session),
          traced_(traced, session) {}

    CCommandPresenter& Presenter() override { return presenter_; }
    void AtTerminal(int) override {}
    void Begin(const std::string&, bool) override {}
    void End(bool) override {}
    int RunAction() override {
        const auto stop = [this] { return presenter_.CancelRequested(); };
        bool opened = false;
        presenter_.RunLinked([&] {
            opened = true;
            for (int addr : line_.addresses) {
                if (stop())
                    return 0;
                const TerminalSurvey s =
                    SurveyTerminal(presenter_.Operations().Protocol(), line_.name, addr, stop);
                if (stop())
                    return 0;  // cut short: what it holds is not the terminal's
                sink_.Add(s);
            }
            return 1;
        });
        if (!opened && !stop()) {
            const std::string why = log_.Last().empty() ? _("the link did not open") : log_.Last();
            for (int addr : line_.addresses)
                sink_.Add(Failed(line_.name, addr, why));
        }
        return opened && !stop() ? 1 : 0;
    }

  private:
    const LineSpec& line_;
    SurveySink& sink_;
    LineLog log_;
    CCommandPresenter presenter_;
    TracedSessions::Entry traced_;
};

}  // namespace

std::vector<LineSpec> SurveyLines(const CliOptions& o) {
    const std::vector<std::string> args(o.action.begin() + 1, o.action.end());
    if (o.linesFile) {
        if (!args.empty())
            throw UsageError(
                _("survey takes its terminals from the lines file: give no ADDRESSES"));
        return ReadLines(o);
    }
    if (o.addr)
        throw UsageError(_("--addr cannot go with survey: ADDRESSES names the terminals"));
    if (args.size() != 1)
        throw UsageError(TextFormat(_("usage: %s"), "survey ADDRESSES"));
    LineSpec line;
    try {
        line.addresses = ParseAddressList(args[0]);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("survey: ") + e.what());
    }
    if (o.rfc2217) {
        line.kind = LineSpec::Kind::Rfc2217;
        line.ip = o.rfc2217->host;
        line.tcpPort = o.rfc2217->port;
    } else if (!o.ip.empty()) {
        line.kind = LineSpec::Kind::Converter;
        line.ip = o.ip;
        line.tcpPort = IntArgument(o.tcpPort, "--tcp-port");
    } else {
        line.kind = LineSpec::Kind::Serial;
        line.port = IntArgument(o.port, "--port");
    }
    return {line};
}

int RunSurvey(const CliOptions& o, const std::vector<LineSpec>& lines, TracedSessions& traced) {
    const double maxDrift = o.maxDriftSeconds.value_or(kDefaultMaxDriftSeconds);
    const bool prometheus = o.format == OutputFormat::Prometheus;
    RunOutput output(o.format, stdout, stderr, CsvColumns({"survey"}, true));
    SurveySink sink(output, maxDrift, !prometheus);
    LinesRun run(LinesPlan{lines, DialogInt(o.baud), trelkon::FormatLineOptions(o.line)},
                 LinesAction{"survey", true, true, true},
                 [&](const LineSpec& line, const LinkSettings& settings, LinkSession& session) {
                     return std::make_unique<SurveyWork>(line, settings, session, output, sink,
                                                         traced);
                 });
    const auto start = std::chrono::steady_clock::now();
    std::vector<LineTally> tallies;
    bool stopped = false;
    {
        InterruptWatch interrupt(run);
        tallies = run.Run();
        stopped = interrupt.Interrupted();
    }
    // A line that could not be run at all has each of its terminals failed with it.
    for (size_t i = 0; i < lines.size(); ++i)
        if (!tallies[i].error.empty())
            for (int addr : lines[i].addresses)
                sink.Add(Failed(lines[i].name, addr, tallies[i].error));
    const std::vector<TerminalSurvey> all = sink.InOrder(lines);
    if (prometheus)
        output.Write(output.Out(), PrometheusText(all));

    size_t terminals = 0;
    for (const auto& line : lines)
        terminals += line.addresses.size();
    int answered = 0, attention = 0;
    for (const auto& s : all) {
        answered += s.answered ? 1 : 0;
        attention += s.NeedsAttention(maxDrift) ? 1 : 0;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string text =
        TextFormat(_("survey: %zu terminals on %zu lines, %d answered, %d need "
                     "attention (no answer, an error, a clock unreadable or off by "
                     "more than %d s)"),
                   terminals, lines.size(), answered, attention, static_cast<int>(maxDrift));
    if (stopped)
        text += TextFormat(_(", %zu not surveyed: stopped"), terminals - all.size());
    text += TextFormat(_(", %.1f s\n"), seconds);
    output.Write(o.format == OutputFormat::Text ? output.Out() : output.Err(), text);
    if (stopped)
        return kInterrupted;
    return attention == 0 ? 0 : 1;
}
