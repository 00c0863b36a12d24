// A lines file as its text, for editing: the rows the reader reads and every other byte of the
// file, so that writing it back changes only what was changed. Comments, blank rows, a
// byte-order mark, CRLF line ends and the spelling of every row left alone stay as they were.
#pragma once

#include <string>
#include <vector>

#include "lines_file.h"

class LinesDocument {
  public:
    // The file's bytes read as ReadLinesText reads them; throws LinesFileError as it does.
    LinesDocument(std::string bytes, int defaultTcpPort, HostLookup lookup = ResolveIpv4);
    // The file at `path`, read as LoadLinesFile reads it.
    static LinesDocument Load(const std::string& path, int defaultTcpPort);

    // The lines in the file's order, each row the number it has in Text().
    const std::vector<LineSpec>& Lines() const { return lines_; }
    // Line i as its row spells it.
    const LinesRow& Row(size_t i) const { return rows_[i]; }
    // The line named so; Lines().size() when none is.
    size_t Find(const std::string& name) const;

    // Line i becomes `row`, checked as the reader checks it against the other rows of the file;
    // written as spelled, one blank between its fields, in place of the old row, keeping a
    // comment after it. Throws LinesRowError and changes nothing when refused; false when `row`
    // spells line i as it is.
    bool Replace(size_t i, const LinesRow& row);
    // A new row at the end, checked as Replace checks it.
    void Add(const LinesRow& row);
    // Line i's row goes, with a comment on it; comment rows above it stay. Refused
    // (LinesFileError, the reader's message) for the only line: a file without one does not read.
    void Remove(size_t i);

    // The file's text as it is now.
    std::string Text() const;
    // Text() to be written; throws LinesFileError, in the reader's words, when the reader
    // would refuse the file it makes (larger than kMaxLinesFileBytes).
    std::string FileText() const;

  private:
    // `row` read as it would be read in place of line `skip` (none: after the last line).
    LineSpec Check(const LinesRow& row, size_t skip, int rowNumber) const;
    void Renumber();

    int defaultTcpPort_;
    HostLookup lookup_;
    std::string byteOrderMark_;
    std::string newline_;            // the file's own: "\r\n" or "\n"
    std::vector<std::string> text_;  // the file's lines, each with its line end (the last may
                                     // have none)
    std::vector<LineSpec> lines_;
    std::vector<LinesRow> rows_;  // of each line, as spelled
    std::vector<size_t> at_;      // of each line, its index in text_
};
