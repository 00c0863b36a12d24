/*
 * Presents terminal survey results three ways. SurveyRow makes a csv or json row whose state comes
 * from SurveyState and whose only log line is SurveyLine's text. PrometheusText makes gauges in
 * the text exposition format. A missing reading becomes a null value in a row, a placeholder in
 * the text line, or an absent sample.
 */
#include "survey_output.h"

#include <cmath>

#include "command_presenter.h"
#include "date_text.h"
#include "printf_text.h"
#include "prometheus_label.h"
#include "shown_text.h"

std::string SurveyState(const TerminalSurvey& s, double maxDriftSeconds) {
    // The checks run in precedence order and the first match wins: a terminal that answered with a
    // nonzero error code and an unreadable clock is "error".
    if (!s.failure.empty())
        return "failed";
    if (!s.answered)
        return "silent";
    if (s.errorCode != 0)
        return "error";
    if (s.clockUnreadable)
        return "clock_unreadable";
    if (s.NeedsAttention(maxDriftSeconds))
        return "drift";
    return "ok";
}

namespace {

// Only a terminal that answered has codes to show.
ResultValue Code(const TerminalSurvey& s, BYTE code) {
    // Codes print as two uppercase hex digits: 5 becomes "0x05".
    return s.answered ? ResultValue(Format("0x%02X", code)) : ResultValue(std::monostate{});
}

template <class T, class F>
ResultValue Known(const std::optional<T>& value, F text) {
    return value ? ResultValue(text(*value)) : ResultValue(std::monostate{});
}

int64_t WholeSeconds(double seconds) {
    // llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return static_cast<int64_t>(std::llround(seconds));
}

// 1 when the clock came as a date, 0 when asked for it did not; none when it was not asked.
std::optional<double> ClockRead(const TerminalSurvey& s) {
    // A clock that was read counts as 1 even if clockUnreadable is also set.
    if (s.clock)
        return 1;
    if (s.clockUnreadable)
        return 0;
    return std::nullopt;
}

}  // namespace

ResultRow SurveyRow(const TerminalSurvey& s, double maxDriftSeconds) {
    ResultRow row;
    row.fields = {
        {"line", s.line},
        {"addr", static_cast<int64_t>(s.address)},
        {"action", std::string("survey")},
        {"kind", std::string("terminal")},
        {"ok", !s.NeedsAttention(maxDriftSeconds)},
        {"state", SurveyState(s, maxDriftSeconds)},
        {"version", Known(s.version, [](USHORT v) { return Format("0x%04X", v); })},
        {"gid", Known(s.gid, GidText)},
        {"clock", Known(s.clock, IsoDateText)},
        {"clock_ok", Known(ClockRead(s), [](double read) { return read == 1; })},
        {"drift_s", s.driftSeconds ? ResultValue(WholeSeconds(*s.driftSeconds))
                                   : ResultValue(std::monostate{})},
        {"error_code", Code(s, s.errorCode)},
        {"request_code", Code(s, s.requestCode)},
    };
    // The row's single log line is the text line, so csv and json carry the same text that the
    // text format prints.
    row.lines = {SurveyLine(s, maxDriftSeconds)};
    return row;
}

std::string SurveyLine(const TerminalSurvey& s, double maxDriftSeconds) {
    if (!s.failure.empty())
        return "失败：" + s.failure;
    if (!s.answered)
        return "无应答";
    std::string line = Format("错误码：0x%02X\t请求码：0x%02X", s.errorCode, s.requestCode);
    line += "\t版本号：" + (s.version ? Format("0x%04X", *s.version) : std::string("读取失败"));
    line += "\tGID：" + (s.gid ? GidText(*s.gid) : std::string("读取失败"));
    if (!s.clock) {
        line += "\t时钟：读取失败";
    } else {
        line += "\t时钟：" + DateText(*s.clock);
        // %+lld always shows the sign: a drift of 3.4 s prints as +3, and -0.6 s prints as -1.
        line += Format("\t偏差：%+lld 秒", static_cast<long long>(WholeSeconds(*s.driftSeconds)));
        // The limit is checked against the unrounded drift: with a limit of 60, a drift of 60.4
        // prints +60 and still gets the marker.
        if (std::fabs(*s.driftSeconds) > maxDriftSeconds)
            line += "（超出）";
    }
    return line;
}

namespace {

struct Gauge {
    const char* name;
    const char* help;
    // The sample's value; none: no sample for this terminal.
    std::optional<double> (*value)(const TerminalSurvey&);
};

std::string Number(double value) {
    // Whole values below 1e15 print as integers (3 gives "3"); any other value uses %.17g, so 0.5
    // gives "0.5" and a double reads back exactly.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return std::to_string(static_cast<long long>(value));
    return Format("%.17g", value);
}

}  // namespace

std::string PrometheusText(const std::vector<TerminalSurvey>& surveys) {
    static const Gauge kGauges[] = {
        {"vktm_terminal_up", "1 when the terminal answered its state poll, 0 when not.",
         [](const TerminalSurvey& s) -> std::optional<double> { return s.answered ? 1 : 0; }},
        {"vktm_terminal_clock_drift_seconds",
         "The terminal's clock minus this computer's local time, in seconds.",
         [](const TerminalSurvey& s) -> std::optional<double> {
             if (!s.answered || !s.driftSeconds)
                 return std::nullopt;
             return static_cast<double>(WholeSeconds(*s.driftSeconds));
         }},
        {"vktm_terminal_clock_ok",
         "1 when the terminal's clock was read as a date, 0 when its reply was none.", ClockRead},
        {"vktm_terminal_error_code",
         "The error code the terminal reports for its last request, 0 for none.",
         [](const TerminalSurvey& s) -> std::optional<double> {
             if (!s.answered)
                 return std::nullopt;
             return s.errorCode;
         }},
    };
    std::string text;
    for (const Gauge& g : kGauges) {
        // Each gauge's HELP and TYPE lines come before all of its samples, so the samples are
        // grouped by metric.
        text += std::string("# HELP ") + g.name + " " + g.help + "\n";
        text += std::string("# TYPE ") + g.name + " gauge\n";
        for (const auto& s : surveys) {
            const auto value = g.value(s);
            if (!value)
                continue;
            // Only the line label goes through PrometheusLabel; addr is a number and is written as
            // is. A sample looks like vktm_terminal_up{line="L",addr="3"} 1.
            text += std::string(g.name) + "{line=\"" + PrometheusLabel(s.line) + "\",addr=\"" +
                    std::to_string(s.address) + "\"} " + Number(*value) + "\n";
        }
    }
    return text;
}
