// Where the output of a run goes, and the view each action writes through. In text format
// the log lines are the output; in csv and json the rows are, and the lines go to standard
// error for the person watching.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "log_sink.h"
#include "record_file_writer.h"
#include "result_rows.h"
#include "result_sink.h"

// Shared by every worker of a run over many lines: what one worker writes is never split by
// another's.
class RunOutput {
  public:
    RunOutput(OutputFormat format, FILE* out, FILE* err, std::vector<std::string> csvColumns);

    OutputFormat Format() const { return format_; }
    FILE* Out() const { return out_; }
    FILE* Err() const { return err_; }
    const std::vector<std::string>& Columns() const { return columns_; }

    // Writes the lines of `text` to `to` at once, control characters shown escaped: they may
    // come from a file a stranger wrote.
    void Write(FILE* to, const std::string& text);
    // Writes the CSV header before the first row when `to` holds none yet.
    void WriteRow(FILE* to, const ResultRow& row);
    // Flushes `to` and, for a regular file, syncs it to the disk: true when what was written
    // is kept. Sets errno when not.
    bool Keep(FILE* to);
    // `to` is about to be closed; a stream opened later at its address starts afresh.
    void Forget(FILE* to);

  private:
    struct Stream {
        Stream(std::string lineBreak, int fd) : writer(std::move(lineBreak)) { writer.Use(fd); }
        RecordFileWriter writer;
        int error = 0;  // the first failed write's, kept for Keep()
    };
    Stream& StreamOf(FILE* to);
    // Writes `text` whole or not at all (record_file_writer.h), after `head` when the stream
    // holds nothing yet.
    void Put(FILE* to, const std::string& text, const std::string& head);

    const OutputFormat format_;
    FILE* const out_;
    FILE* const err_;
    const std::vector<std::string> columns_;
    std::map<FILE*, Stream> streams_;
    std::mutex mutex_;
};

// The log and the result sink of one worker, one action at a time.
class ActionView : public LogSink, public ResultSink {
  public:
    // `where` leads every row (line and addr in a run over many lines); `prefix` leads every
    // text line.
    ActionView(RunOutput& output, std::vector<ResultField> where = {}, std::string prefix = {});

    void SetWhere(std::vector<ResultField> where, std::string prefix);
    // A streaming action writes each result as its own row at once; any other action gathers
    // its values into its closing row.
    void Begin(const std::string& action, bool streaming);
    void Append(std::string_view line) override;
    void AppendRecord(std::string_view lines) override;
    void Take(const ResultFields& result) override;
    // The action's closing row.
    void End(bool ok);

    // The action's rows (csv, json) or lines (text) go to `file` instead; nullptr: back.
    // In text the file then takes the records alone, and the other lines go to standard
    // error, so that a failure and the summary reach the person.
    void Redirect(FILE* file);
    // Text whose standard output is a file of records: the same split for it.
    void KeepRecordsApart(bool apart) { recordsApart_ = apart; }
    // True when everything written so far is kept where it went.
    bool Keep();

  private:
    FILE* Results() const;
    ResultRow StartRow(const std::string& kind, bool ok) const;
    // `line` as printed in text: its lines each led by the prefix, a line break after.
    std::string PrintedLines(std::string_view line) const;

    RunOutput& output_;
    std::vector<ResultField> where_;
    std::string prefix_;
    std::string action_;
    bool streaming_ = false;
    std::string kind_;
    std::vector<ResultField> values_;
    std::vector<std::string> lines_;
    FILE* redirect_ = nullptr;
    bool recordsApart_ = false;
};
