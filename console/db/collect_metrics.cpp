/*
 * Renders one run's figures as Prometheus gauge text and replaces the metrics file with it in one
 * step. Text builds the whole body first: per-line gauges labelled by line name, then the outbox
 * and timing gauges, then the last-complete timestamp when one is known. WriteCollectMetrics takes
 * that timestamp from this run when the run booked everything. Otherwise it reads the timestamp
 * back from the current file with LastCompleteRun, so the value survives runs that leave records
 * behind. The text goes to a temporary file that is renamed over the target, so a failed write
 * leaves the previous file as it was.
 */
#include "collect_metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "printf_text.h"
#include "prometheus_label.h"

namespace {

constexpr const char* kLastComplete = "vktm_collect_last_complete_run_timestamp_seconds";

void Head(std::string& text, const char* name, const char* help) {
    text += Format("# HELP %s %s\n# TYPE %s gauge\n", name, help, name);
}

// One gauge with a sample per line.
void PerLine(std::string& text, const CollectRunFigures& run, const char* name, const char* help,
             int LineCollectFigures::*figure) {
    Head(text, name, help);
    // `figure` picks which counter of each line is printed, so one routine serves all six per-line
    // gauges. A run with no lines gives a gauge with only its HELP and TYPE lines.
    for (const auto& line : run.lines)
        text +=
            Format("%s{line=\"%s\"} %d\n", name, PrometheusLabel(line.line).c_str(), line.*figure);
}

std::string Text(const CollectRunFigures& run, std::optional<std::time_t> lastComplete) {
    std::string text;
    PerLine(text, run, "vktm_collect_records_booked", "Records of the last run booked now.",
            &LineCollectFigures::booked);
    PerLine(text, run, "vktm_collect_records_already_booked",
            "Records of the last run the database held already.",
            &LineCollectFigures::alreadyBooked);
    PerLine(text, run, "vktm_collect_records_refused",
            "Records of the last run the database refused, now in the refused file.",
            &LineCollectFigures::refused);
    PerLine(text, run, "vktm_collect_records_to_outbox",
            "Records of the last run kept in the outbox for a later run.",
            &LineCollectFigures::toOutbox);
    PerLine(text, run, "vktm_collect_records_left_on_terminals",
            "Records of the last run left on their terminals: no file could take them.",
            &LineCollectFigures::leftOnTerminals);
    PerLine(text, run, "vktm_collect_terminals_failed",
            "Terminals whose collection stopped on a failure in the last run.",
            &LineCollectFigures::terminalsFailed);
    Head(text, "vktm_collect_outbox_drained_records",
         "Records of the outbox the last run booked, found booked or refused before collecting.");
    text +=
        Format("vktm_collect_outbox_drained_records{result=\"booked\"} %d\n", run.drained.booked);
    text += Format("vktm_collect_outbox_drained_records{result=\"already_booked\"} %d\n",
                   run.drained.alreadyBooked);
    text +=
        Format("vktm_collect_outbox_drained_records{result=\"refused\"} %d\n", run.drained.refused);
    Head(text, "vktm_collect_outbox_records", "Records waiting in the outbox after the last run.");
    text += Format("vktm_collect_outbox_records %d\n", run.outboxRecords);
    Head(text, "vktm_collect_outbox_oldest_age_seconds",
         "Age of the oldest trade waiting in the outbox; 0 when none waits.");
    // The age is finished minus the oldest waiting trade's time: oldest 1000 and finished 1600
    // give 600. It stays 0 when nothing waits or when the oldest is not earlier than the end.
    const long long age =
        run.outboxOldest && *run.outboxOldest < run.finished ? run.finished - *run.outboxOldest : 0;
    text += Format("vktm_collect_outbox_oldest_age_seconds %lld\n", age);
    Head(text, "vktm_collect_run_seconds", "How long the last run took.");
    text += Format("vktm_collect_run_seconds %.3f\n", run.runSeconds);
    Head(text, "vktm_collect_last_run_timestamp_seconds", "When the last run ended.");
    text += Format("vktm_collect_last_run_timestamp_seconds %lld\n",
                   static_cast<long long>(run.finished));
    Head(text, "vktm_collect_run_booked_everything",
         "1 when the last run booked every record and left nothing in the outbox.");
    text += Format("vktm_collect_run_booked_everything %d\n", run.bookedEverything ? 1 : 0);
    // When no run has booked everything yet, the gauge is left out entirely rather than printed as
    // 0.
    if (lastComplete) {
        Head(text, kLastComplete, "When the last run that booked everything ended.");
        text += Format("%s %lld\n", kLastComplete, static_cast<long long>(*lastComplete));
    }
    return text;
}

}  // namespace

std::optional<std::time_t> LastCompleteRun(const std::string& path) {
    std::ifstream in(path);
    const std::string lead = std::string(kLastComplete) + " ";
    for (std::string line; std::getline(in, line);) {
        // Only sample lines that start with the name and a space match; HELP and TYPE lines start
        // with '#'. A missing or unreadable file yields no lines, and so none.
        if (line.rfind(lead, 0) != 0)
            continue;
        long long value = 0;
        // Zero, negative or unparsable values are skipped, and the search goes on to later lines.
        if (std::sscanf(line.c_str() + lead.size(), "%lld", &value) == 1 && value > 0)
            return static_cast<std::time_t>(value);
    }
    return std::nullopt;
}

std::optional<std::string> WriteCollectMetrics(const std::string& path,
                                               const CollectRunFigures& run) {
    const std::optional<std::time_t> last =
        run.bookedEverything ? std::optional(run.finished) : LastCompleteRun(path);
    const std::string text = Text(run, last);
    // Beside the file, and not ending in .prom, so that the exporter never reads it half made.
    std::string temporary = path + ".XXXXXX";
    // mkostemp replaces the six X's with a unique suffix and creates the file exclusively, so runs
    // at the same time get separate temporary files.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return Format("无法写入指标文件 %s：%s", path.c_str(), std::strerror(errno));
    int error = 0;
    // The exporter runs as another user.
    if (fchmod(fd, 0644) != 0)
        error = errno;
    // Loops over partial writes and retries on EINTR until the whole text is written or a real
    // error stops it.
    for (size_t done = 0; !error && done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
    }
    // A failing close can report a write error that surfaced late, so it counts too unless an
    // earlier error is already kept.
    if (close(fd) != 0 && !error)
        error = errno;
    // rename replaces the target in one step, so a reader sees either the whole old file or the
    // whole new one.
    if (!error && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        // Once the temporary file exists, every failure path removes it.
        unlink(temporary.c_str());
        return Format("无法写入指标文件 %s：%s", path.c_str(), std::strerror(error));
    }
    return std::nullopt;
}
