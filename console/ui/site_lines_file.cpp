/*
 * Keeps the window's lines document with its path, an unsaved flag and the disk stamp from when it
 * was last read or written. Open replaces all of these only once loading succeeded; each edit
 * changes the document, sets the flag and returns the names of the lines whose terminals restart.
 */
#include "site_lines_file.h"

#include <QFile>

#include "link_defaults.h"

void SiteLinesFile::Open(const QString& path) {
    // Stamped before it is read: a change in between is taken for one after.
    const FileStamp stamp = StampOf(path);
    // If Load throws, nothing below runs and the previous document, path and stamp stay.
    LinesDocument document =
        LinesDocument::Load(QFile::encodeName(path).toStdString(), kDefaultTcpPort);
    document_ = std::move(document);
    unsaved_ = false;
    path_ = path;
    stamp_ = stamp;
}

void SiteLinesFile::Forget() {
    document_.reset();
    unsaved_ = false;
}

bool SiteLinesFile::ChangedOnDisk() const {
    const FileStamp now = StampOf(path_);
    return now.exists && !(now == stamp_);
}

void SiteLinesFile::Written(const QString& path) {
    path_ = path;
    stamp_ = StampOf(path);
    unsaved_ = false;
}

std::set<std::string> SiteLinesFile::Add(const LinesRow& row) {
    document_->Add(row);
    unsaved_ = true;
    return {row.name};
}

std::set<std::string> SiteLinesFile::Replace(size_t line, const LinesRow& row) {
    const std::string old = document_->Lines()[line].name;
    // When Replace reports no change, unsaved_ keeps its value and no names come back.
    if (!document_->Replace(line, row))
        return {};
    unsaved_ = true;
    // A rename restarts the old line's terminals as well; an unchanged name leaves one entry in
    // the set.
    return {old, row.name};
}

std::set<std::string> SiteLinesFile::Remove(size_t line) {
    const std::string name = document_->Lines()[line].name;
    document_->Remove(line);
    unsaved_ = true;
    return {name};
}
