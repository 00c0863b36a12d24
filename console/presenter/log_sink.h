// Receives the log lines of the presenters: the window's log box, or standard output.
#pragma once

#include <string_view>

class LogSink {
  public:
    virtual ~LogSink() = default;

    // One line; the text may hold CR LF pairs of its own. Lines arrive in the order written.
    virtual void Append(std::string_view line) = 0;
    // A collected trade record's lines: what a file of records holds, apart from the lines
    // that say how the collection went.
    virtual void AppendRecord(std::string_view lines) { Append(lines); }
};
