// What the main window remembers between runs (ui_settings.h).
#include <algorithm>

#include "link_fields.h"
#include "main_window.h"
#include "ui_settings.h"

namespace {

// Keys in the UI settings store; LoadSettings reads and SaveSettings writes the same set, so a key
// renamed in one place is renamed in both.
const QString kSerial = QStringLiteral("link/serial");
const QString kPort = QStringLiteral("link/port");
const QString kBaud = QStringLiteral("link/baud");
const QString kIp = QStringLiteral("link/ip");
const QString kTcpPort = QStringLiteral("link/tcp_port");
const QString kAddress = QStringLiteral("link/address");
const QString kRfc2217 = QStringLiteral("link/rfc2217");
const QString kLine = QStringLiteral("line");
const QString kCheckAddresses = QStringLiteral("line_check/addresses");
const QString kGeometry = QStringLiteral("window/geometry");
const QString kTrafficShown = QStringLiteral("traffic/shown");
const QString kTrafficGeometry = QStringLiteral("traffic/geometry");
const QString kSiteShown = QStringLiteral("site/shown");
const QString kSiteGeometry = QStringLiteral("site/geometry");

}  // namespace

// A key that is absent leaves its field as the window built it. The serial/IP radio is set only
// after the link fields are filled, since the fields follow the check; the window geometry and the
// tool windows come last.
void CTestDlg::LoadSettings() {
    const auto settings = OpenUiSettings();
    // Said once, here: every later save fails the same way.
    const QString unsavable = SettingsUnsavableText(*settings);
    if (!unsavable.isEmpty())
        log_->AppendLine(unsavable);
    // Applies a stored string only when the key exists, so a first run keeps the built-in value.
    const auto text = [&](const QString& key, const auto& apply) {
        if (settings->contains(key))
            apply(settings->value(key).toString());
    };
    // A number the link cannot take is the default, said here once.
    const auto number = [&](const QString& key, const char* field, int min, int max,
                            const QString& fallback, const auto& apply) {
        // The field's current text is the fallback handed to LoadNumberText; any note it fills in
        // goes to the log once, here.
        QString note;
        apply(LoadNumberText(*settings, key, field, min, max, fallback, note));
        if (!note.isEmpty())
            log_->AppendLine(note);
    };
    number(kPort, "串口号", 1, kMaxSerialPort, port_->text(),
           [this](const QString& v) { port_->setText(v); });
    number(kBaud, "波特率", 1, kMaxBaud, baud_->currentText(),
           [this](const QString& v) { baud_->setCurrentText(v); });
    text(kIp, [this](const QString& v) { ip_->setText(v); });
    number(kTcpPort, "端口", 1, kMaxTcpPort, tcpPort_->text(),
           [this](const QString& v) { tcpPort_->setText(v); });
    // The device address accepts 0 to 255, both included.
    number(kAddress, "设备地址(十进制)", 0, 255, address_->text(),
           [this](const QString& v) { address_->setText(v); });
    // Stored true selects the second link kind (index 1), false the first; SaveSettings writes
    // back index == 1.
    linkKind_->setCurrentIndex(LoadFlag(*settings, kRfc2217, false) ? 1 : 0);
    lineOptions_ = LoadLineOptions(*settings, kLine);
    text(kCheckAddresses, [this](const QString& v) { checkAddresses_ = v; });
    // Defaults to true, so a first run starts on the serial link.
    const bool serial = LoadFlag(*settings, kSerial, true);
    (serial ? serialRadio_ : ipRadio_)->setChecked(true);  // the fields follow the check
    // Only pages that are CRememberedPage load fields; for any other tab dynamic_cast gives null
    // and it is skipped.
    for (int i = 0; i < tabs_->count(); ++i) {
        if (auto* page = dynamic_cast<CRememberedPage*>(tabs_->widget(i)))
            page->LoadSettings(*settings);
    }
    // Qt moves a window it restores onto a screen; a new one opens at the screen's top left,
    // with room for the tool windows beside or below it.
    if (!settings->contains(kGeometry) ||
        !restoreGeometry(settings->value(kGeometry).toByteArray()))
        move(screen()->availableGeometry().topLeft());
    // A missing key gives an empty byte array to RestoreTool. Each tool's geometry is restored
    // before its shown flag is applied.
    RestoreTool(traffic_, settings->value(kTrafficGeometry).toByteArray());
    trafficButton_->setChecked(LoadFlag(*settings, kTrafficShown, false));
    site_->LoadSettings(*settings);
    RestoreTool(site_, settings->value(kSiteGeometry).toByteArray());
    siteButton_->setChecked(LoadFlag(*settings, kSiteShown, false));
}

// Writes every key that LoadSettings reads, each taken from the field as it stands now.
void CTestDlg::SaveSettings() const {
    const auto settings = OpenUiSettings();
    settings->setValue(kSerial, serialRadio_->isChecked());
    settings->setValue(kPort, port_->text());
    settings->setValue(kBaud, baud_->currentText());
    settings->setValue(kIp, ip_->text());
    settings->setValue(kTcpPort, tcpPort_->text());
    settings->setValue(kAddress, address_->text());
    settings->setValue(kRfc2217, linkKind_->currentIndex() == 1);
    StoreLineOptions(*settings, kLine, lineOptions_);
    settings->setValue(kCheckAddresses, checkAddresses_);
    for (int i = 0; i < tabs_->count(); ++i) {
        if (const auto* page = dynamic_cast<const CRememberedPage*>(tabs_->widget(i)))
            page->SaveSettings(*settings);
    }
    // The geometry saved here is what restoreGeometry takes back in LoadSettings.
    settings->setValue(kGeometry, saveGeometry());
    settings->setValue(kTrafficShown, trafficButton_->isChecked());
    // A tool window never placed has no place to keep.
    const auto place = [&](const QString& key, const QWidget* tool) {
        // Only a tool window in placed_ keeps its geometry; for any other the key is removed, so
        // an older stored place is not restored on the next run.
        if (std::find(placed_.begin(), placed_.end(), tool) != placed_.end())
            settings->setValue(key, tool->saveGeometry());
        else
            settings->remove(key);
    };
    place(kTrafficGeometry, traffic_);
    site_->SaveSettings(*settings);
    settings->setValue(kSiteShown, siteButton_->isChecked());
    place(kSiteGeometry, site_);
}
