// The metrics of one unattended collection run as Prometheus text, for the node exporter's
// text-file folder: written whole at the end of the run (a new file renamed over the old), so
// that the exporter never reads half of it.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "outbox_drain.h"

// What one line of the run did with its records.
struct LineCollectFigures {
    std::string line;  // its name in the lines file
    int booked = 0;    // booked now
    int alreadyBooked = 0;
    int refused = 0;          // to the refused file
    int toOutbox = 0;         // to the outbox
    int leftOnTerminals = 0;  // neither file could take them
    int terminalsFailed = 0;  // whose collection stopped on a failure
};

struct CollectRunFigures {
    DrainCounts drained;  // what the outbox held at the start and where it went
    std::vector<LineCollectFigures> lines;
    int outboxRecords = 0;  // what waits in the outbox at the end
    std::optional<std::time_t> outboxOldest;
    double runSeconds = 0;
    std::time_t finished = 0;  // when the run ended
    // Every record of the run booked (or booked already), nothing left in the outbox.
    bool bookedEverything = false;
};

// Writes the figures to `path`, the time of the last run that booked everything carried over
// from the file there (this run's end when it did). None when the file is in place; otherwise
// the reason in words and the old file stands.
std::optional<std::string> WriteCollectMetrics(const std::string& path,
                                               const CollectRunFigures& run);

// What a metrics file said of the last run that booked everything; none when it never did.
std::optional<std::time_t> LastCompleteRun(const std::string& path);
