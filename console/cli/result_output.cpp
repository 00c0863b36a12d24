/*
 * Routes a run's output. RunOutput puts every write behind one mutex and keeps, for each FILE*, a
 * RecordFileWriter on its descriptor along with the first write error. Put flushes stdio before
 * each whole-or-nothing write, and Keep reports the stored error or syncs the file. ActionView is
 * one worker's LogSink and ResultSink. Between Begin and End it sends text lines to standard
 * output, standard error or a redirect file depending on the format. It collects lines and values
 * and turns results into rows, writing each one at once when streaming or gathering them into
 * End's closing row.
 */
#include "result_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shown_text.h"

namespace {

void SayNotCutBack(FILE* err, const RecordFileFailure& failure) {
    // A nonzero cutError means a failed write could not be truncated back, so a partial row is
    // left in the file.
    if (failure.cutError != 0)
        std::fprintf(err, "vktm: the output ends in part of a row: it cannot be cut back: %s\n",
                     std::strerror(failure.cutError));
}

}  // namespace

RunOutput::RunOutput(OutputFormat format, FILE* out, FILE* err, std::vector<std::string> columns)
    : format_(format), out_(out), err_(err), columns_(std::move(columns)) {}

void RunOutput::Write(FILE* to, const std::string& text) {
    const std::lock_guard lock(mutex_);
    Put(to, ShownText(text), {});
}

void RunOutput::WriteRow(FILE* to, const ResultRow& row) {
    const std::lock_guard lock(mutex_);
    if (format_ == OutputFormat::Json)
        Put(to, JsonRow(row) + "\n", {});
    else
        Put(to, CsvRow(row, columns_), CsvHeader(columns_));
}

RunOutput::Stream& RunOutput::StreamOf(FILE* to) {
    const auto found = streams_.find(to);
    if (found != streams_.end())
        return found->second;
    // Streams are keyed by FILE* address and made on first use. The writer gets CR LF in CSV and
    // LF otherwise, matching how CsvRow and JsonRow rows end.
    return streams_.try_emplace(to, format_ == OutputFormat::Csv ? "\r\n" : "\n", fileno(to))
        .first->second;
}

void RunOutput::Put(FILE* to, const std::string& text, const std::string& head) {
    Stream& stream = StreamOf(to);
    std::fflush(to);  // anything written through stdio goes first
    const auto failure = stream.writer.Write(text, head);
    if (!failure)
        return;
    SayNotCutBack(err_, *failure);
    // Only the first error is kept, so a later failure cannot replace the cause that Keep reports.
    if (stream.error == 0)
        stream.error = failure->error;
}

bool RunOutput::Keep(FILE* to) {
    const std::lock_guard lock(mutex_);
    Stream& stream = StreamOf(to);
    // Once an error is stored, every later Keep on this stream fails with it, even after writes
    // that succeeded.
    if (stream.error != 0) {
        errno = stream.error;
        return false;
    }
    if (std::fflush(to) != 0 || std::ferror(to)) {
        // EIO is used when fflush or ferror left errno at zero, so a caller always gets a cause.
        if (errno == 0)
            errno = EIO;
        return false;
    }
    if (const auto failure = stream.writer.Sync()) {
        // The cut took whatever went in since the last sync, another worker's rows too: none
        // of theirs is kept either.
        SayNotCutBack(err_, *failure);
        stream.error = failure->error;
        errno = failure->error;
        return false;
    }
    return true;
}

void RunOutput::Forget(FILE* to) {
    const std::lock_guard lock(mutex_);
    streams_.erase(to);
}

ActionView::ActionView(RunOutput& output, std::vector<ResultField> where, std::string prefix)
    : output_(output), where_(std::move(where)), prefix_(std::move(prefix)) {}

void ActionView::SetWhere(std::vector<ResultField> where, std::string prefix) {
    where_ = std::move(where);
    prefix_ = std::move(prefix);
}

void ActionView::Redirect(FILE* file) {
    // The old file's Stream is dropped only when switching to a different file, so a file opened
    // later at that address starts with a fresh header state. Redirecting again to the same file
    // keeps its state.
    if (redirect_ && redirect_ != file)
        output_.Forget(redirect_);
    redirect_ = file;
}

FILE* ActionView::Results() const {
    return redirect_ ? redirect_ : output_.Out();
}

void ActionView::Begin(const std::string& action, bool streaming) {
    // Begin resets the state for each action; End clears lines and values but not kind, so Begin
    // must come first for every action.
    action_ = action;
    streaming_ = streaming;
    kind_.clear();
    values_.clear();
    lines_.clear();
}

std::string ActionView::PrintedLines(std::string_view line) const {
    // CR LF inside a line makes a line break; each printed line carries the prefix.
    std::string text = prefix_;
    // With prefix "L1 ", the line "a\r\nb" prints as "L1 a\nL1 b\n".
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            continue;
        text += line[i];
        if (line[i] == '\n')
            text += prefix_;
    }
    return text + '\n';
}

void ActionView::Append(std::string_view line) {
    const std::string text = PrintedLines(line);
    if (output_.Format() == OutputFormat::Text) {
        // In text with a redirect, or with records kept apart, plain lines go to standard error so
        // that the results file holds only records.
        output_.Write(redirect_ || recordsApart_ ? output_.Err() : Results(), text);
    } else {
        output_.Write(output_.Err(), text);
        // A row holds one entry per printed line; a block's closing break adds no empty one.
        std::string piece;
        // "a\nb\n" gives the entries "a" and "b", with none after the closing break. "a\r\nb" also
        // gives "a" and "b". An empty line gives one empty entry.
        for (size_t i = 0; i <= line.size(); ++i) {
            if (i == line.size() || line[i] == '\n') {
                if (!piece.empty() && piece.back() == '\r')
                    piece.pop_back();
                if (i < line.size() || !piece.empty() || line.empty())
                    lines_.push_back(std::move(piece));
                piece.clear();
            } else {
                piece += line[i];
            }
        }
    }
}

void ActionView::AppendRecord(std::string_view lines) {
    // This differs from Append only in text with the output split, where the record goes to the
    // results file instead of standard error.
    if (output_.Format() != OutputFormat::Text || (!redirect_ && !recordsApart_)) {
        Append(lines);
        return;
    }
    output_.Write(Results(), PrintedLines(lines));
}

ResultRow ActionView::StartRow(const std::string& kind, bool ok) const {
    ResultRow row{where_, {}};
    row.fields.push_back({"action", action_});
    row.fields.push_back({"kind", kind});
    row.fields.push_back({"ok", ok});
    return row;
}

void ActionView::Take(const ResultFields& result) {
    if (output_.Format() == OutputFormat::Text)
        return;
    const auto add = [](std::vector<ResultField>& to, const ResultField& f) {
        // A value the row already has (the polled address of a run over many lines) stays.
        if (std::none_of(to.begin(), to.end(), [&](const auto& x) { return x.name == f.name; }))
            to.push_back(f);
    };
    // When not streaming, the kind is the last result's kind, and for each field name the first
    // value taken wins over later results.
    if (!streaming_) {
        kind_ = result.kind;
        for (const auto& f : result.fields)
            add(values_, f);
        return;
    }
    ResultRow row = StartRow(result.kind, true);
    for (const auto& f : result.fields)
        add(row.fields, f);
    // The lines logged since the last row belong to this row; they are moved and cleared so the
    // next row starts empty.
    row.lines = std::move(lines_);
    lines_.clear();
    output_.WriteRow(Results(), row);
}

void ActionView::End(bool ok) {
    if (output_.Format() == OutputFormat::Text)
        return;
    // With no result taken, the kind is "outcome". The where, action, kind and ok fields come
    // first, so a gathered value with one of those names is dropped.
    ResultRow row = StartRow(kind_.empty() ? "outcome" : kind_, ok);
    for (const auto& f : values_)
        if (std::none_of(row.fields.begin(), row.fields.end(),
                         [&](const auto& x) { return x.name == f.name; }))
            row.fields.push_back(f);
    row.lines = std::move(lines_);
    lines_.clear();
    values_.clear();
    output_.WriteRow(Results(), row);
}

bool ActionView::Keep() {
    // Checks the stream that results go to: the redirect file if there is one, otherwise standard
    // output.
    return output_.Keep(Results());
}
