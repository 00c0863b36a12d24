// The drop-down beside the serial port number: its list holds the serial devices with their
// descriptions ("/dev/ttyUSB0 — FTDI FT232R USB UART (A50285BI)"); closed, it shows the device
// that the number opens now ("/dev/ttyS0（serial8250）"), or "未连接" when that device is
// absent. Choosing a device tells DeviceChosen; the window binds the number to it.
#pragma once

#include <QComboBox>
#include <vector>

#include "trelkon/serial_ports.h"

class CPortDeviceBox : public QComboBox {
    Q_OBJECT

  public:
    explicit CPortDeviceBox(QWidget* parent = nullptr);

    // The devices of the list, found under `roots`.
    void SetDevices(const std::vector<trelkon::SerialPortInfo>& devices,
                    const trelkon::SystemRoots& roots);
    // Shows what port `port` opens now; nothing for a number that is no port (below 1 or above
    // 255).
    void ShowPort(long port);
    // The text shown while closed, and what its tool tip says.
    QString ShownText() const { return shown_; }

    static QString NotConnected() { return QStringLiteral("未连接"); }

  signals:
    void DeviceChosen(const trelkon::SerialPortInfo& device);

  protected:
    void paintEvent(QPaintEvent* event) override;
    // A turn of the wheel over the closed box must not rebind the port.
    void wheelEvent(QWheelEvent* event) override;

  private:
    std::vector<trelkon::SerialPortInfo> devices_;
    trelkon::SystemRoots roots_;
    long port_ = 0;
    QString shown_;
};
