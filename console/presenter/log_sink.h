// Receives the log lines of the presenters: the window's log box, or standard output.
#pragma once

#include <string_view>

class LogSink {
  public:
    virtual ~LogSink() = default;

    // One line; the text may hold CR LF pairs of its own. Lines arrive in the order written.
    virtual void Append(std::string_view line) = 0;
};
