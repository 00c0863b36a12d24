// What "应用" after 线路检测 sets in the window: the rate the terminals answered at, and an echo
// setting that works on the line. 自动 works whether the line echoes or not, so it is kept.
#pragma once

#include <QString>
#include <optional>

#include "result_sink.h"
#include "trelkon/line_options.h"

struct LineCheckFix {
    QString baud;
    trelkon::EchoMode echo = trelkon::EchoMode::Auto;
    bool operator==(const LineCheckFix&) const = default;
};

// The fix a line-check result offers to a window set to `baud` and `echo`; none when no
// terminal answered or the window is set so already.
std::optional<LineCheckFix> FixFromCheck(const ResultFields& result, const QString& baud,
                                         trelkon::EchoMode echo);

// "波特率 9600，回显 开", in the words of the window's controls.
QString FixText(const LineCheckFix& fix);
