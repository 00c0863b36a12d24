/*
 * Reads the whole file through a SHA-256 hash, then takes its size and modification time. If the
 * open or the read fails, a default stamp with exists false comes back.
 */
#include "file_stamp.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

FileStamp StampOf(const QString& path) {
    FileStamp stamp;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return stamp;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return stamp;
    const QFileInfo info(file);
    stamp.exists = true;
    stamp.size = info.size();
    stamp.modified = info.lastModified();
    stamp.hash = hash.result();
    return stamp;
}
