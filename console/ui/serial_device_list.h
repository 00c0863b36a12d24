// The serial devices of this computer, kept current while the window is open: adapters plugged
// in or pulled out show up within a moment. /dev (and /dev/serial/by-id) is watched; the
// listing runs on a short timer after a burst of changes, never inside the watcher's signal,
// so that the kernel's dozen node events of one plug cost one listing.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <vector>

#include "trelkon/serial_ports.h"

class CSerialDeviceList : public QObject {
    Q_OBJECT

  public:
    explicit CSerialDeviceList(QObject* parent = nullptr);

    // Where the devices are looked for (tests point it at a tree of their own); lists at once.
    void SetRoots(const trelkon::SystemRoots& roots);
    const trelkon::SystemRoots& Roots() const { return roots_; }
    const std::vector<trelkon::SerialPortInfo>& Devices() const { return devices_; }
    // Lists now and tells Changed.
    void Refresh();

  signals:
    void Changed();

  private:
    void Watch();

    trelkon::SystemRoots roots_;
    std::vector<trelkon::SerialPortInfo> devices_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    QTimer poll_;  // when a folder cannot be watched (no inotify watches left)
};
