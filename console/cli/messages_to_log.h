// The command line's message boxes: with no window to show them in, each text goes to the log
// as a line like the log's own.
#pragma once

#include <string_view>

#include "log_sink.h"
#include "message_sink.h"

class MessagesToLog : public MessageSink {
  public:
    explicit MessagesToLog(LogSink& log) : log_(log) {}
    void Show(std::string_view text, MessageIcon) override { log_.Append(text); }

  private:
    LogSink& log_;
};
