// Message boxes of the command line: their texts are lines like the log's.
#pragma once

#include <string_view>

#include "log_sink.h"
#include "message_sink.h"

class StreamMessages : public MessageSink {
  public:
    explicit StreamMessages(LogSink& log) : log_(log) {}
    void Show(std::string_view text, MessageIcon) override { log_.Append(text); }

  private:
    LogSink& log_;
};
