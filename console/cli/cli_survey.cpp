/*
 * Surveys every terminal of one or more lines and reports which need attention. SurveyLines takes
 * the lines from the lines file, or builds one unnamed line from the address list and the link
 * options. RunSurvey hands the lines to a SiteRound whose answer callback feeds a SurveySink. The
 * sink stores each survey under its line behind a mutex and, for text or CSV, writes its row at
 * once; for Prometheus it only collects, and the whole text is written after the round, in line
 * and address order. The closing count of surveys needing attention decides the exit status.
 */
#include "cli_survey.h"

#include <map>
#include <mutex>

#include "cli_lines.h"
#include "field_values.h"
#include "interrupt_watch.h"
#include "result_output.h"
#include "site_round.h"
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
            // Only storing needs the lock; the row is written after the lock is released.
            const std::lock_guard lock(mutex_);
            found_[s.line].push_back(s);
        }
        if (!rows_)
            return;
        // Text lines are prefixed with the line and the address; other formats get a row of
        // fields.
        if (output_.Format() == OutputFormat::Text)
            output_.Write(output_.Out(), Lead(s) + SurveyLine(s, maxDrift_) + "\n");
        else
            output_.WriteRow(output_.Out(), SurveyRow(s, maxDrift_));
    }

    // Every survey, in the order of the lines and of their addresses.
    std::vector<TerminalSurvey> InOrder(const std::vector<LineSpec>& lines) {
        const std::lock_guard lock(mutex_);
        // Surveys are ordered by the lines and addresses as given, not as they came: with
        // addresses 1,2 and terminal 2 surveyed first, 1 is still listed first.
        std::vector<TerminalSurvey> all;
        for (const auto& line : lines)
            for (int addr : line.addresses)
                for (const auto& s : found_[line.name])
                    if (s.address == addr)
                        all.push_back(s);
        return all;
    }

    static std::string Lead(const TerminalSurvey& s) {
        // An unnamed line, as SurveyLines builds from the command line, leaves just "5: ".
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

}  // namespace

std::vector<LineSpec> SurveyLines(const CliOptions& o) {
    const std::vector<std::string> args(o.action.begin() + 1, o.action.end());
    if (o.linesFile) {
        // With a lines file the terminals come from it, so ADDRESSES is refused.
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
    // The link kind follows the same order as the link settings: --link, then --ip, then the
    // serial port.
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
    // Rows are written as they come, unless the format is Prometheus.
    SurveySink sink(output, maxDrift, !prometheus);
    LinesPlan plan{lines, DialogInt(o.baud), trelkon::FormatLineOptions(o.line)};
    plan.traced = &traced;
    SiteRound round(
        std::move(plan),
        [&](const SiteAnswer& a) {
            switch (a.end) {
                // Stopped terminals get no survey, so they show up only in the not-surveyed count.
                case TerminalEnd::Interrupted:
                case TerminalEnd::NotReached:
                    return;  // not surveyed: stopped
                case TerminalEnd::Busy:
                    // A line held by another link is recorded as a failed survey with that reason.
                    sink.Add(Failed(a.survey.line, a.survey.address,
                                    _("another link of this program is using the line")));
                    return;
                default:
                    sink.Add(a.survey);  // a link or a line that failed has its failure
            }
        },
        // What a line's operations write (a link that does not open) goes to standard error.
        [&](const LineSpec& line, std::string_view text) {
            output.Write(output.Err(),
                         (line.name.empty() ? "" : line.name + ": ") + std::string(text) + "\n");
        });
    // The second callback stops the round when the watched run is interrupted.
    const WatchedRun ran = RunWatched([&] { round.Run(); }, [&] { round.Stop(); });
    const bool stopped = ran.stopped;
    const std::vector<TerminalSurvey> all = sink.InOrder(lines);
    if (prometheus)
        output.Write(output.Out(), PrometheusText(all));

    // The terminal count is every address of every line, surveyed or not.
    size_t terminals = 0;
    for (const auto& line : lines)
        terminals += line.addresses.size();
    int answered = 0, attention = 0;
    for (const auto& s : all) {
        answered += s.answered ? 1 : 0;
        attention += s.NeedsAttention(maxDrift) ? 1 : 0;
    }
    const double seconds = ran.seconds;
    std::string text =
        TextFormat(_("survey: %zu terminals on %zu lines, %d answered, %d need "
                     "attention (no answer, an error, a clock unreadable or off by "
                     "more than %d s)"),
                   terminals, lines.size(), answered, attention, static_cast<int>(maxDrift));
    // For example, 10 addresses with 7 surveys recorded give 3 not surveyed.
    if (stopped)
        text += TextFormat(_(", %zu not surveyed: stopped"), terminals - all.size());
    text += TextFormat(_(", %.1f s\n"), seconds);
    // As in RunLines, the summary goes to standard output only for text output.
    output.Write(o.format == OutputFormat::Text ? output.Out() : output.Err(), text);
    // A stop decides the status before the attention count does.
    if (stopped)
        return kInterrupted;
    return attention == 0 ? 0 : 1;
}
