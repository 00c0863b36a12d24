// The log box of the command line: each line on a stream, CR LF written as a line break.
#pragma once

#include <cstdio>
#include <string>

#include "log_sink.h"
#include "message_sink.h"

class StreamLog : public LogSink {
  public:
    explicit StreamLog(FILE* out) : out_(out) {}

    void Append(std::string_view line) override {
        std::string text;
        text.reserve(line.size() + 1);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
                continue;  // the LF that follows makes the break
            text += line[i];
        }
        text += '\n';
        std::fwrite(text.data(), 1, text.size(), out_);
        std::fflush(out_);  // lines show as they happen, also through a pipe
    }

  private:
    FILE* out_;
};

// Message boxes of the command line: their texts are lines like the log's.
class StreamMessages : public MessageSink {
  public:
    explicit StreamMessages(LogSink& log) : log_(log) {}
    void Show(std::string_view text, MessageIcon) override { log_.Append(text); }

  private:
    LogSink& log_;
};
