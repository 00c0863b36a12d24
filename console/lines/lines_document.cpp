#include "lines_document.h"

#include "translated.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The line end of a line of the text: "\r\n", "\n" or none for a last line without one.
std::string_view LineEnd(std::string_view line) {
    if (line.ends_with("\r\n"))
        return line.substr(line.size() - 2);
    if (line.ends_with('\n'))
        return line.substr(line.size() - 1);
    return {};
}

// The row as the operator spelled it: a link without a TCP port or rate keeps taking the run's
// own, and each field is one field as the reader splits the row.
std::string RowText(const LinesRow& row) {
    return row.name + " " + row.link + " " + row.addresses;
}

LinesRow Spelled(const std::string& text) {
    const std::vector<std::string> fields = SplitLinesRow(text).fields;
    return LinesRow{fields.at(0), fields.at(1), fields.at(2)};
}

}  // namespace

LinesDocument::LinesDocument(std::string bytes, int defaultTcpPort, HostLookup lookup)
    : defaultTcpPort_(defaultTcpPort), lookup_(lookup) {
    lines_ = ReadLinesText(bytes, defaultTcpPort, lookup);
    if (std::string_view(bytes).starts_with(kByteOrderMark)) {
        byteOrderMark_ = kByteOrderMark;
        bytes.erase(0, kByteOrderMark.size());
    }
    // Split as the reader's getline splits: a last line without a line end is a line too.
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = std::min(bytes.find('\n', at), bytes.size() - 1) + 1;
        text_.push_back(bytes.substr(at, end - at));
        at = end;
    }
    newline_ = !text_.empty() && LineEnd(text_[0]) == "\r\n" ? "\r\n" : "\n";
    for (const LineSpec& line : lines_) {
        at_.push_back(static_cast<size_t>(line.row - 1));
        rows_.push_back(Spelled(text_.at(at_.back())));
    }
}

LinesDocument LinesDocument::Load(const std::string& path, int defaultTcpPort) {
    return LinesDocument(LoadLinesFileBytes(path), defaultTcpPort, ResolveIpv4);
}

size_t LinesDocument::Find(const std::string& name) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].name == name)
            return i;
    }
    return lines_.size();
}

LineSpec LinesDocument::Check(const LinesRow& row, size_t skip, int rowNumber) const {
    LineSpec line = ParseLinesRow(row, rowNumber, defaultTcpPort_);
    // The others read together already; the new row is the one that clashes.
    LinesListing listing(lookup_);
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i != skip)
            listing.Add(lines_[i], rows_[i].link);
    }
    listing.Add(line, row.link);
    return line;
}

bool LinesDocument::Replace(size_t i, const LinesRow& row) {
    if (row == rows_.at(i))
        return false;
    LineSpec line = Check(row, i, lines_[i].row);
    std::string& text = text_[at_[i]];
    const std::string_view end = LineEnd(text);
    const SplitRow split = SplitLinesRow(text);
    // A comment after the row stays with it.
    const std::string comment = split.comment < text.size() - end.size()
                                    ? text.substr(split.end, text.size() - end.size() - split.end)
                                    : std::string();
    text = RowText(row) + comment + std::string(end);
    rows_[i] = Spelled(text);
    lines_[i] = std::move(line);
    return true;
}

void LinesDocument::Add(const LinesRow& row) {
    LineSpec line = Check(row, lines_.size(), static_cast<int>(text_.size()) + 1);
    if (!text_.empty() && LineEnd(text_.back()).empty())
        text_.back() += newline_;
    text_.push_back(RowText(row) + newline_);
    at_.push_back(text_.size() - 1);
    rows_.push_back(Spelled(text_.back()));
    lines_.push_back(std::move(line));
}

void LinesDocument::Remove(size_t i) {
    if (lines_.size() == 1 && i == 0)
        throw LinesFileError(_("the lines file lists no line"));
    const size_t removed = at_.at(i);
    text_.erase(text_.begin() + static_cast<long>(removed));
    lines_.erase(lines_.begin() + static_cast<long>(i));
    rows_.erase(rows_.begin() + static_cast<long>(i));
    at_.erase(at_.begin() + static_cast<long>(i));
    for (size_t& at : at_)
        at -= at > removed ? 1 : 0;
    Renumber();
}

void LinesDocument::Renumber() {
    for (size_t i = 0; i < lines_.size(); ++i)
        lines_[i].row = static_cast<int>(at_[i]) + 1;
}

std::string LinesDocument::Text() const {
    std::string text = byteOrderMark_;
    for (const std::string& line : text_)
        text += line;
    return text;
}

std::string LinesDocument::FileText() const {
    std::string text = Text();
    if (text.size() > kMaxLinesFileBytes)
        throw LinesFileTooLarge();
    return text;
}
