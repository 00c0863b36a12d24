#include "port_device_box.h"

#include <unistd.h>

#include <QAbstractItemView>
#include <QFileInfo>
#include <QStandardItemModel>
#include <QStylePainter>
#include <QWheelEvent>
#include <algorithm>

#include "ui_text.h"

namespace {

// Why this device and not another: the first source that names the number wins.
QString SourceNote(long port, trelkon::PortSource source) {
    using trelkon::PortSource;
    switch (source) {
        case PortSource::Environment:
            return QStringLiteral("由环境变量 VKTM_COM%1 指定，选择的设备在它取消后才起作用。")
                .arg(port);
        case PortSource::MapFile:
            return QStringLiteral(
                "由 VKTM_SERIAL_MAP 文件指定，选择的设备在那一行删去后才起作用。");
        case PortSource::Binding:
            return QStringLiteral("按本用户的绑定（%1）。").arg(Qt8(trelkon::PortBindingFile()));
        case PortSource::Default:
            return QStringLiteral("默认设备；在列表中选择设备可把串口号绑定到它。");
        case PortSource::Process:  // bound in the link library's own table: not seen here
        case PortSource::None:
            break;
    }
    return {};
}

QString DeviceText(const std::string& path, const std::string& driver) {
    return driver.empty() ? Qt8(path) : QStringLiteral("%1（%2）").arg(Qt8(path), Qt8(driver));
}

// This window's own links (the site window's lines among them) are no other program.
bool HeldByAnother(const trelkon::SerialPortInfo& d) {
    return d.holder && d.holder->pid != ::getpid();
}

// The number that opens a device before it, as the number field beside takes it; a device
// the user cannot use now says so in the list.
QString ItemText(const trelkon::SerialPortInfo& d) {
    QString text = Qt8(trelkon::PortDisplayText(d));
    if (d.port)
        text = QStringLiteral("串口 %1：").arg(*d.port) + text;
    if (!d.accessible)
        text += QStringLiteral("（无权限）");
    else if (HeldByAnother(d))
        text += QStringLiteral("（使用中）");
    return text;
}

QString ItemTip(const trelkon::SerialPortInfo& d) {
    QStringList lines;
    if (!d.stablePath.empty())
        lines << Qt8(d.stablePath);
    if (d.port)
        lines << QStringLiteral("当前串口号 %1").arg(*d.port);
    else
        lines << QStringLiteral("尚无串口号打开它；选择它即把串口号绑定到它。");
    if (!d.accessible && !d.accessHint.empty())
        lines << Qt8(d.accessHint);
    if (HeldByAnother(d))
        lines << QStringLiteral("正被另一个程序使用（进程 %1 %2）")
                     .arg(d.holder->pid)
                     .arg(Qt8(d.holder->name));
    else if (d.holder)
        lines << QStringLiteral("本程序正在使用它");
    return lines.join(QLatin1Char('\n'));
}

bool SameDevice(const trelkon::SerialPortInfo& d, const std::string& path) {
    if (d.path == path || (!d.stablePath.empty() && d.stablePath == path))
        return true;
    const QString target = QFileInfo(Qt8(path)).canonicalFilePath();
    return !target.isEmpty() && QFileInfo(Qt8(d.path)).canonicalFilePath() == target;
}

}  // namespace

CPortDeviceBox::CPortDeviceBox(QWidget* parent) : QComboBox(parent) {
    setAccessibleName(QStringLiteral("串口设备"));
    setFocusPolicy(Qt::StrongFocus);
    view()->setTextElideMode(Qt::ElideNone);
    // Chosen by the operator (the list, or the arrow keys), not set by the window.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(devices_.size())) {
            const trelkon::SerialPortInfo device = devices_[static_cast<size_t>(index)];
            emit DeviceChosen(device);
        }
    });
}

void CPortDeviceBox::SetDevices(const std::vector<trelkon::SerialPortInfo>& devices,
                                const trelkon::SystemRoots& roots) {
    devices_ = devices;
    roots_ = roots;
    clear();
    int widest = 0;
    for (const auto& d : devices_) {
        addItem(ItemText(d));
        setItemData(count() - 1, ItemTip(d), Qt::ToolTipRole);
        widest = std::max(widest, view()->fontMetrics().horizontalAdvance(itemText(count() - 1)));
    }
    if (devices_.empty()) {
        addItem(QStringLiteral("未找到串口设备"));
        if (auto* items = qobject_cast<QStandardItemModel*>(model()))
            items->item(0)->setEnabled(false);
    }
    // The whole description in the list, however narrow the box.
    view()->setMinimumWidth(widest + 40);
    ShowPort(port_);
}

void CPortDeviceBox::ShowPort(long port) {
    port_ = port;
    int index = -1;
    QString tip;
    if (port < 1 || port > 255) {
        shown_.clear();
    } else {
        const trelkon::PortDevice device = trelkon::PortResolver(roots_).Resolve(port);
        const auto match = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const auto& d) { return SameDevice(d, device.path); });
        if (!device.problem.empty()) {
            // The link opens no port at all until the file is mended.
            shown_ = QStringLiteral("映射文件有误");
            tip = Qt8(device.problem);
        } else if (match != devices_.end()) {
            index = static_cast<int>(match - devices_.begin());
            shown_ = DeviceText(match->path, match->driver);
            tip = Qt8(trelkon::PortNamingText(port, match->path, match->driver)) +
                  QLatin1Char('\n') + SourceNote(port, device.source);
        } else if ((device.source == trelkon::PortSource::Environment ||
                    device.source == trelkon::PortSource::MapFile) &&
                   QFileInfo::exists(Qt8(device.path))) {
            // Named by hand: whatever it is, it is what opens.
            const std::string driver = trelkon::PortDriver(device.path, roots_);
            shown_ = DeviceText(device.path, driver);
            tip = Qt8(trelkon::PortNamingText(port, device.path, driver)) + QLatin1Char('\n') +
                  SourceNote(port, device.source);
        } else {
            shown_ = NotConnected();
            tip = QStringLiteral("串口 %1 即 %2，现在未连接。").arg(port).arg(Qt8(device.path)) +
                  QLatin1Char('\n') + SourceNote(port, device.source);
        }
    }
    setCurrentIndex(index);
    setToolTip(tip);
    setAccessibleDescription(shown_);
    update();
}

void CPortDeviceBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentIcon = {};
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // The device's name and its driver's are at the two ends: keep both.
    option.currentText = fontMetrics().elidedText(shown_, Qt::ElideMiddle, field.width());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

void CPortDeviceBox::wheelEvent(QWheelEvent* event) {
    event->ignore();
}
