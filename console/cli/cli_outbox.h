// `vktm outbox`: what waits in the outbox for the database: how many records, the oldest
// trade, and the reasons with their counts.
#pragma once

#include "cli_options.h"

// Exit status: 0 when the outbox could be read (a missing one holds nothing), 1 when not.
// Throws UsageError.
int ShowOutbox(const CliOptions& options);
