// Automation dates as the log shows them and as results carry them.
#pragma once

#include <string>

#include "runtime/types.h"

// An automation date in the user's locale: the date, and the time unless it is midnight.
std::string DateText(DATE date);
// An automation date as ISO 8601 local time, "2026-12-13T08:30:00"; empty when it is no date.
std::string IsoDateText(DATE date);
