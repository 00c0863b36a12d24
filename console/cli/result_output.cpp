#include "result_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "shown_text.h"

namespace {

// Where the next write to `fd` lands when it is a regular file: its end when it appends.
std::optional<off_t> FileEnd(int fd, bool& appends) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const int flags = fcntl(fd, F_GETFL);
    appends = flags >= 0 && (flags & O_APPEND) != 0;
    if (appends)
        return st.st_size;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at < 0 ? std::nullopt : std::optional<off_t>(at);
}

// The byte before `end` of the regular file `fd`; none when it cannot be read. A file opened
// for writing only is read through its /proc entry.
std::optional<char> ByteBefore(int fd, off_t end) {
    char c = 0;
    if (pread(fd, &c, 1, end - 1) == 1)
        return c;
    const int reader = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0)
        return std::nullopt;
    const bool read = pread(reader, &c, 1, end - 1) == 1;
    close(reader);
    return read ? std::optional<char>(c) : std::nullopt;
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

void RunOutput::Put(FILE* to, const std::string& text, const std::string& head) {
    Stream& stream = streams_[to];
    std::fflush(to);  // anything written through stdio goes first
    const int fd = fileno(to);
    bool appends = false;
    const std::optional<off_t> end = FileEnd(fd, appends);
    std::string whole;
    if (!stream.started) {
        // An appended file that already holds rows has its header; one whose last row was
        // cut short elsewhere keeps it on a line of its own.
        if (!end || *end == 0)
            whole = head;
        else if (const auto last = ByteBefore(fd, *end); last && *last != '\n')
            whole = *last == '\r' || format_ != OutputFormat::Csv ? "\n" : "\r\n";
    }
    whole += text;
    for (size_t done = 0; done < whole.size();) {
        const ssize_t n = ::write(fd, whole.data() + done, whole.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        const int error = n < 0 ? errno : EIO;
        if (end && done > 0 &&
            (ftruncate(fd, *end) != 0 || (!appends && lseek(fd, *end, SEEK_SET) < 0)))
            std::fprintf(err_,
                         "vktm: the output ends in part of a row: it cannot be cut back: %s\n",
                         std::strerror(errno));
        if (stream.error == 0)
            stream.error = error;
        return;
    }
    stream.started = true;
}

bool RunOutput::Keep(FILE* to) {
    const std::lock_guard lock(mutex_);
    if (const auto s = streams_.find(to); s != streams_.end() && s->second.error != 0) {
        errno = s->second.error;
        return false;
    }
    if (std::fflush(to) != 0 || std::ferror(to)) {
        if (errno == 0)
            errno = EIO;
        return false;
    }
    struct stat st {};
    if (fstat(fileno(to), &st) == 0 && S_ISREG(st.st_mode) && fsync(fileno(to)) != 0)
        return false;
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
    if (redirect_ && redirect_ != file)
        output_.Forget(redirect_);
    redirect_ = file;
}

FILE* ActionView::Results() const {
    return redirect_ ? redirect_ : output_.Out();
}

void ActionView::Begin(const std::string& action, bool streaming) {
    action_ = action;
    streaming_ = streaming;
    kind_.clear();
    values_.clear();
    lines_.clear();
}

void ActionView::Append(std::string_view line) {
    // CR LF inside a line makes a line break; each printed line carries the prefix.
    std::string text = prefix_;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\r' && i + 1 < line.size() && line[i + 1] == '\n')
            continue;
        text += line[i];
        if (line[i] == '\n')
            text += prefix_;
    }
    text += '\n';
    if (output_.Format() == OutputFormat::Text) {
        output_.Write(Results(), text);
    } else {
        output_.Write(output_.Err(), text);
        // A row holds one entry per printed line; a block's closing break adds no empty one.
        std::string piece;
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
    if (!streaming_) {
        kind_ = result.kind;
        for (const auto& f : result.fields)
            add(values_, f);
        return;
    }
    ResultRow row = StartRow(result.kind, true);
    for (const auto& f : result.fields)
        add(row.fields, f);
    row.lines = std::move(lines_);
    lines_.clear();
    output_.WriteRow(Results(), row);
}

void ActionView::End(bool ok) {
    if (output_.Format() == OutputFormat::Text)
        return;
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
    return output_.Keep(Results());
}
