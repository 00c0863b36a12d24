// What a run that books records or log entries did with them, for its last line: the run
// succeeded only when none was left out.
#pragma once

#include <string>

#include "printf_text.h"

struct BookingCounts {
    int booked = 0;
    int stored = 0;   // in the database already
    int refused = 0;  // said why they were not booked

    // "<head>：成功入库 N 条，已在库中 N 条，未入库 N 条。"
    std::string Text(const char* head) const {
        return Format("%s：成功入库 %d 条，已在库中 %d 条，未入库 %d 条。", head, booked, stored,
                      refused);
    }
};
