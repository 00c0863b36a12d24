// vktm-gui-screens DIR: renders the window (its log holding a trade record and an error-trade
// listing read from a simulated line), each of its tabs (the clock page after a read, the scan
// page after a scan, both of a simulated line), the list of serial devices beside the port
// number (this computer's), 通信监视, 站点 after a refresh of a simulated site of three lines
// and its 修改线路 refusing a row, the dialogs and the question before 清空 into PNG files
// (for the operator's guide; scripts/screenshots.sh runs it under Xvfb).
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <optional>
#include <utility>

#include "about_box.h"
#include "application.h"
#include "date_time_page.h"
#include "db_params_dlg.h"
#include "line_check_dlg.h"
#include "line_options_dlg.h"
#include "link_defaults.h"
#include "main_window.h"
#include "scan_page.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"
#include "sim/trade_record.h"
#include "site_line_dlg.h"
#include "site_window.h"

namespace {

void Settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

bool Save(QWidget* widget, const QDir& dir, const QString& name) {
    widget->show();
    Settle();
    const bool saved = widget->grab().save(dir.filePath(name));
    if (!saved)
        qWarning("cannot write %s", qPrintable(dir.filePath(name)));
    return saved;
}

template <class W>
W* Control(QWidget* root, int id) {
    return root->findChild<W*>(ControlName(id));
}

// Scans a simulated line with a few terminals, so that the scan page shows rows; false when
// the scan does not end.
bool ScanSimulatedLine(CTestDlg& window, QWidget* page) {
    using namespace vktm::sim;
    auto line = std::make_shared<Line>(LineConfig{{3, 5, 8, 12}});
    for (uint8_t a : line->Addresses()) {
        line->With(a, [a](Terminal& t) {
            t.State().hardwareVersion = static_cast<uint16_t>(0x0300 + a);
            t.State().gid = {0x10, 0x27, 0, a, 0x01, 0, 0, 0};
        });
    }
    line->With(8, [](Terminal& t) { t.State().errorCode = 0x05; });
    const auto converter = ConverterEndpoint::OnFreeLoopback(line);
    Control<QAbstractButton>(&window, 1022)->click();
    Control<QLineEdit>(&window, 1033)->setText(QString::fromStdString(converter->Ip()));
    Control<QLineEdit>(&window, 1008)->setText(QString::number(converter->TcpPort()));
    Control<QSpinBox>(page, 1062)->setValue(16);
    Control<QAbstractButton>(page, 1063)->click();
    QDeadlineTimer deadline(60000);
    while (window.Runner().Busy() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !window.Runner().Busy();
}

// The window in serial mode with the device list open over it: the list is a window of its own,
// drawn where it stands.
bool SaveDeviceList(CTestDlg& window, const QDir& dir, const QString& name) {
    Control<QAbstractButton>(&window, 1024)->click();
    CPortDeviceBox* box = window.DeviceBox();
    box->showPopup();
    Settle();
    QWidget* list = box->view()->window();
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    painter.drawPixmap(list->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)),
                       list->grab());
    painter.end();
    box->hidePopup();
    const bool saved = picture.save(dir.filePath(name));
    if (!saved)
        qWarning("cannot write %s", qPrintable(dir.filePath(name)));
    return saved;
}

// Hands out one prepared file to the next open request; asks as usual otherwise.
class PresetChooser : public QtFileChooser {
  public:
    std::optional<QString> OpenFile(QWidget* owner, const FileRequest& request) override {
        if (preset.isEmpty())
            return QtFileChooser::OpenFile(owner, request);
        return std::exchange(preset, QString());
    }
    QString preset;
};

bool WaitIdle(CTestDlg& window) {
    QDeadlineTimer deadline(60000);
    while (window.Runner().Busy() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !window.Runner().Busy();
}

// A trade record read from a simulated terminal and an error-trade file listed, so that the
// log shows both in their columns; false when an action does not end.
bool ReadSimulatedRecords(CTestDlg& window, PresetChooser& chooser, const QDir& scratch) {
    using namespace vktm::sim;
    TradeFields trade;
    trade.cardNumber = 10004417;
    trade.terminal = 1;
    trade.cardSerial = 0xA1B2C3D4;
    trade.amountCents = 1523;
    trade.balanceCents = 48477;
    trade.time = CivilTime{2024, 1, 15, 10, 20, 30};
    trade.serial = 7;
    auto line = std::make_shared<Line>(LineConfig{});
    line->With(1, [&](Terminal& t) { t.AddTrade(trade); });
    const auto converter = ConverterEndpoint::OnFreeLoopback(line);
    Control<QAbstractButton>(&window, 1022)->click();
    Control<QLineEdit>(&window, 1033)->setText(QString::fromStdString(converter->Ip()));
    Control<QLineEdit>(&window, 1008)->setText(QString::number(converter->TcpPort()));
    Control<QLineEdit>(&window, 1009)->setText(QStringLiteral("1"));
    Control<QAbstractButton>(&window, 1010)->click();
    bool ok = WaitIdle(window);
    QTabWidget* tabs = window.Sheet();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QStringLiteral("交易记录")) {
            Control<QAbstractButton>(tabs->widget(i), 1020)->click();
            ok = WaitIdle(window) && ok;
        }
    }
    // Two error-trade lines: the record above and a larger one.
    QString lines;
    TradeFields larger = trade;
    larger.cardNumber = 4000000000u;
    larger.amountCents = 123456;
    larger.balanceCents = 999999;
    larger.serial = 65000;
    for (const TradeFields& f : {trade, larger}) {
        QString bytes;
        for (uint8_t b : MakeTradeRecord(f))
            bytes += QStringLiteral("%1 ").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        lines += QStringLiteral("0001: ") + bytes.trimmed() + QStringLiteral(" :demo\n");
    }
    QFile file(scratch.filePath(QStringLiteral("errors.txt")));
    ok = file.open(QIODevice::WriteOnly) && file.write(lines.toUtf8()) > 0 && ok;
    file.close();
    chooser.preset = file.fileName();
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QStringLiteral("读错误记录")) {
            Control<QAbstractButton>(tabs->widget(i), 1010)->click();
            ok = WaitIdle(window) && ok;
        }
    }
    tabs->setCurrentIndex(0);
    // From the trade record's first line, below the state poll's.
    window.LogBox()->verticalScrollBar()->setValue(1);
    return ok;
}

// 获取 on the clock page against a terminal whose clock is days behind, so that the pickers
// show what it returned beside the PC's clock; false when the read does not end.
bool ReadSimulatedClock(CTestDlg& window, QWidget* page) {
    using namespace vktm::sim;
    auto line = std::make_shared<Line>(LineConfig{});
    line->With(1, [](Terminal& t) {
        t.State().clockOffset = -std::chrono::hours(3 * 24 + 2) - std::chrono::minutes(15);
    });
    const auto converter = ConverterEndpoint::OnFreeLoopback(line);
    Control<QLineEdit>(&window, 1033)->setText(QString::fromStdString(converter->Ip()));
    Control<QLineEdit>(&window, 1008)->setText(QString::number(converter->TcpPort()));
    Control<QAbstractButton>(&window, 1010)->click();  // selects terminal 1 on this line
    bool ok = WaitIdle(window);
    Control<QAbstractButton>(page, 1002)->click();
    return WaitIdle(window) && ok;
}

// 站点 after 刷新 over three simulated lines: a terminal that refused a request, a silent one
// and a clock minutes ahead among them; false when the round does not end.
bool RefreshSimulatedSite(CSiteWindow& site, const QDir& scratch) {
    using namespace vktm::sim;
    struct SimLine {
        const char* name;
        std::vector<uint8_t> addresses;
        const char* listed;
    };
    const SimLine sims[] = {{"食堂一楼", {1, 2, 3, 4, 5, 6}, "1-6"},
                            {"食堂二楼", {1, 2, 4}, "1-4"},
                            {"超市", {1, 2, 3}, "1-3"}};
    std::vector<std::shared_ptr<Line>> lines;
    std::vector<std::unique_ptr<ConverterEndpoint>> converters;
    QString text;
    for (const SimLine& sim : sims) {
        auto line = std::make_shared<Line>(LineConfig{sim.addresses});
        for (uint8_t a : sim.addresses) {
            line->With(a, [&](Terminal& t) {
                t.State().hardwareVersion = static_cast<uint16_t>(0x0300 + lines.size());
                t.State().gid = {0x10, 0x27, 0, static_cast<uint8_t>(lines.size() * 16 + a),
                                 0x01, 0,    0, 0};
            });
        }
        converters.push_back(ConverterEndpoint::OnFreeLoopback(line));
        text +=
            QStringLiteral("%1 tcp://%2:%3 %4\n")
                .arg(QString::fromUtf8(sim.name), QString::fromStdString(converters.back()->Ip()))
                .arg(converters.back()->TcpPort())
                .arg(QString::fromUtf8(sim.listed));
        lines.push_back(line);
    }
    lines[0]->With(4, [](Terminal& t) {
        t.State().errorCode = 0x05;
        t.State().requestCode = 0x62;
    });
    lines[1]->With(2, [](Terminal& t) { t.State().clockOffset = std::chrono::minutes(7); });
    QFile file(scratch.filePath(QStringLiteral("site.txt")));
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return false;
    file.close();
    if (!site.Open(file.fileName()) || !site.Refresh())
        return false;
    QDeadlineTimer deadline(60000);
    while (site.RoundRunning() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return !site.RoundRunning();
}

// 修改线路 of the site's second line given the first line's link: refused in the reader's words.
bool SaveRefusedLine(const QDir& scratch, QWidget* site, const QDir& dir) {
    const std::string path =
        QFile::encodeName(scratch.filePath(QStringLiteral("site.txt"))).toStdString();
    try {
        LinesDocument document = LinesDocument::Load(path, kDefaultTcpPort);
        const LinesRow row{document.Row(1).name, document.Row(0).link, document.Row(1).addresses};
        CSiteLineDlg dialog(
            QStringLiteral("修改线路"), row,
            [&document](const LinesRow& r) { document.Replace(1, r); }, site);
        dialog.show();
        dialog.accept();
        return Save(&dialog, dir, QStringLiteral("site-line.png"));
    } catch (const LinesFileError& e) {
        qWarning("%s", e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The window as it starts without remembered settings, whoever renders it.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QApplication qt(argc, argv);
    if (argc != 2) {
        qWarning("usage: vktm-gui-screens DIR");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    PresetChooser chooser;
    QtMessageBoxes boxes;
    CTestApp app(chooser, boxes);
    if (!app.InitInstance())
        return 1;
    bool ok = true;
    // A simulated line on a pseudo-terminal bound to port 4, so the device list shows a device
    // wherever it renders (a build machine may have no serial port of its own).
    const auto line = std::make_shared<vktm::sim::Line>(vktm::sim::LineConfig{});
    vktm::sim::PtyEndpoint pty(line);
    setenv("VKTM_COM4", pty.SlavePath().c_str(), 1);
    {
        CTestDlg window(chooser, boxes);
        const QTemporaryDir scratch;
        ok = scratch.isValid() && ReadSimulatedRecords(window, chooser, QDir(scratch.path()));
        ok = Save(&window, dir, QStringLiteral("main.png")) && ok;
        QTabWidget* tabs = window.Sheet();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            if (qobject_cast<CPageScan*>(tabs->widget(i)))
                ok = ScanSimulatedLine(window, tabs->widget(i)) && ok;
            if (qobject_cast<CPageDateTime*>(tabs->widget(i)))
                ok = ReadSimulatedClock(window, tabs->widget(i)) && ok;
            ok = Save(&window, dir,
                      QStringLiteral("tab%1.png").arg(i + 1, 2, 10, QLatin1Char('0'))) &&
                 ok;
        }
        // 通信监视 with the scan's groups: replies, and time-outs of empty addresses.
        window.Traffic()->Drain();
        ok = Save(window.Traffic(), dir, QStringLiteral("traffic.png")) && ok;
        ok = RefreshSimulatedSite(*window.Site(), QDir(scratch.path())) && ok;
        ok = Save(window.Site(), dir, QStringLiteral("site.png")) && ok;
        ok = SaveRefusedLine(QDir(scratch.path()), window.Site(), dir) && ok;
        // The question before 清空 deletes every record.
        const auto clear = ConfirmBox(
            &window, QStringLiteral("清空设备 1 的全部交易记录？尚未采集的记录将丢失。"));
        ok = Save(clear.get(), dir, QStringLiteral("clear-trades.png")) && ok;
        // As installed: the guide beside the program, which the box links to.
        const QString prefix = scratch.path() + QStringLiteral("/installed");
        const QString guide = prefix + QStringLiteral("/share/doc/vktm-gui/docs/guide.md");
        ok =
            QDir().mkpath(QFileInfo(guide).path()) && QFile(guide).open(QIODevice::WriteOnly) && ok;
        CAboutDlg about(&window, nullptr, prefix);
        ok = Save(&about, dir, QStringLiteral("about.png")) && ok;
        CDbParamsDlg params(DbParams::TradePage(), &window);
        ok = Save(&params, dir, QStringLiteral("db-params.png")) && ok;
        trelkon::LineOptions options;
        options.rs485.enabled = true;
        CLineOptionsDlg lineOptions(options, &window);
        ok = Save(&lineOptions, dir, QStringLiteral("line-options.png")) && ok;
        CLineCheckDlg lineCheck(QStringLiteral("1-32"), &window);
        ok = Save(&lineCheck, dir, QStringLiteral("line-check.png")) && ok;
        ok = SaveDeviceList(window, dir, QStringLiteral("ports.png")) && ok;
    }
    app.ExitInstance();
    return ok ? 0 : 1;
}
