// The lines file of "站点" as the window edits it: its text (lines_document.h), where it was
// read from, whether lines were changed since, and what it was on disk then, so that a change
// by another program is noticed before it is written over. No widgets: the window asks and
// shows.
#pragma once

#include <QString>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "file_stamp.h"
#include "lines_document.h"

class SiteLinesFile {
  public:
    // A file is read (or was, and its lines are still shown).
    bool Listed() const { return document_.has_value(); }
    // The lines file shown; empty before one is opened.
    const QString& Path() const { return path_; }
    // Lines added, changed or removed since the file was read or written.
    bool Unsaved() const { return unsaved_; }
    // Listed only.
    const LinesDocument& Document() const { return *document_; }
    const std::vector<LineSpec>& Lines() const { return document_->Lines(); }

    // Reads the file at `path`; a refused one throws LinesFileError as vktm --lines refuses it
    // and leaves what was read before.
    void Open(const QString& path);
    // Nothing is listed any more.
    void Forget();
    // Another program changed the file since it was read or written here; one that is gone
    // has nothing of another's to lose.
    bool ChangedOnDisk() const;
    // The lines' text for the file: throws LinesFileError when written it would be refused as
    // vktm --lines refuses it.
    std::string Text() const { return document_->FileText(); }
    // `path` was written with Text(): it is the file from now on, with nothing unsaved.
    void Written(const QString& path);

    // The edits of the window's line dialog and 删除线路, each checked as the reader checks a
    // row (LinesRowError, LinesFileError). Each gives the names of the lines whose terminals
    // start afresh; none when nothing changed.
    std::set<std::string> Add(const LinesRow& row);
    std::set<std::string> Replace(size_t line, const LinesRow& row);
    std::set<std::string> Remove(size_t line);

  private:
    std::optional<LinesDocument> document_;
    bool unsaved_ = false;
    QString path_;
    FileStamp stamp_;  // of path_ as last read or written
};
