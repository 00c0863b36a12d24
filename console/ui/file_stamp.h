// What a file was when the window read or wrote it: its size, modification time and a hash of
// its bytes, so that a change by another program is noticed even when size and time stay.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
    QByteArray hash;

    bool operator==(const FileStamp&) const = default;
};

// The file at `path` now; not `exists` when it cannot be read.
FileStamp StampOf(const QString& path);
