/*
 * Shows what waits in the outbox, through the same row and text output the actions use. The file
 * is read once and summarised. The result is written as one outbox row with its total, oldest
 * trade and count of unreadable lines, then one row per reason with its count. The text lines and
 * the rows all go to one view, between Begin and End.
 */
#include "cli_outbox.h"

#include <cstdio>

#include "date_text.h"
#include "outbox_summary.h"
#include "result_output.h"
#include "state_files.h"
#include "translated.h"

namespace {

std::string TimeText(std::time_t t) {
    // 32 bytes hold the 19 characters of "YYYY-MM-DD HH:MM:SS" plus the terminator; the time is
    // shown as local time.
    char text[32];
    std::tm tm{};
    localtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

}  // namespace

int ShowOutbox(const CliOptions& o) {
    // Only the bare action name is accepted.
    if (o.action.size() > 1)
        throw UsageError(TextFormat(_("usage: %s"), "outbox [--outbox FILE]"));
    if (o.format == OutputFormat::Prometheus)
        throw UsageError(_("--format prometheus goes with survey only"));
    const std::string path = o.outboxFile.value_or(DefaultOutboxPath());
    RunOutput output(o.format, stdout, stderr, CsvColumns({"outbox"}, false));
    ActionView view(output);
    view.Begin("outbox", true);
    OutboxContent content;
    // A failed read ends the view as not done and gives status 1.
    if (const auto failure = TradeOutbox(path).Read(content)) {
        view.Append(
            TextFormat(_("cannot read the outbox %s: %s"), path.c_str(), failure->text.c_str()));
        view.End(false);
        return 1;
    }
    const OutboxSummary s = SummariseOutbox(content);
    // Without an oldest trade the field holds no value, rather than an empty text.
    const ResultValue oldest = s.oldest ? ResultValue(TimeText(*s.oldest)) : std::monostate{};
    view.Append(TextFormat(_("%s: %d records wait to be booked"), path.c_str(), s.records));
    if (s.oldest)
        view.Append(TextFormat(_("oldest trade: %s"), TimeText(*s.oldest).c_str()));
    if (s.unreadable > 0)
        view.Append(TextFormat(_("%d lines hold no record"), s.unreadable));
    view.Take(ResultFields{"outbox", {}}
                  .Add("file", path)
                  .Add("count", int64_t{s.records})
                  .Add("oldest", oldest)
                  .Add("unreadable", int64_t{s.unreadable}));
    for (const auto& r : s.reasons) {
        view.Append(TextFormat("%7d  %s", r.count, r.reason.c_str()));
        view.Take(
            ResultFields{"reason", {}}.Add("reason", r.reason).Add("count", int64_t{r.count}));
    }
    view.End(true);
    // The status follows whether the view could keep what it was given.
    return view.Keep() ? 0 : 1;
}
