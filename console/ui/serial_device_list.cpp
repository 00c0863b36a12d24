#include "serial_device_list.h"

#include <QDir>

#include "ui_text.h"

namespace {

// Long enough to gather the node events of one plug, short enough to feel immediate.
constexpr int kSettleMs = 200;
// Looking without being told, when the folders cannot be watched.
constexpr int kPollMs = 2000;

}  // namespace

CSerialDeviceList::CSerialDeviceList(QObject* parent) : QObject(parent) {
    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &CSerialDeviceList::Refresh);
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, &settle_,
            qOverload<>(&QTimer::start));
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &CSerialDeviceList::Refresh);
    Watch();
    devices_ = trelkon::ListSerialPorts(roots_);
}

void CSerialDeviceList::SetRoots(const trelkon::SystemRoots& roots) {
    roots_ = roots;
    Refresh();
}

void CSerialDeviceList::Refresh() {
    Watch();
    devices_ = trelkon::ListSerialPorts(roots_);
    emit Changed();
}

// The by-id folder comes with the first USB adapter and goes with the last one.
void CSerialDeviceList::Watch() {
    const QString dev = Qt8(roots_.dev);
    const QStringList wanted{dev, dev + QStringLiteral("/serial/by-id")};
    QStringList present;
    for (const QString& path : wanted)
        if (QDir(path).exists())
            present << path;
    const QStringList watched = watcher_.directories();
    for (const QString& path : watched)
        if (!present.contains(path))
            watcher_.removePath(path);
    bool watching = true;
    for (const QString& path : present)
        if (!watched.contains(path) && !watcher_.addPath(path))
            watching = false;
    if (watching)
        poll_.stop();
    else if (!poll_.isActive())
        poll_.start();
}
