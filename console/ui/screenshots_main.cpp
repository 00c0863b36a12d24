// vktm-gui-screens DIR: renders the window, each of its tabs (the scan page after a scan of a
// simulated line), 通信监视 and its two dialogs into PNG files (for the README;
// scripts/screenshots.sh runs it under Xvfb).
#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include "about_box.h"
#include "db_params_dlg.h"
#include "scan_page.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "test_app.h"
#include "test_dlg.h"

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
    QtFileChooser chooser;
    QtMessageBoxes boxes;
    CTestApp app(chooser, boxes);
    if (!app.InitInstance())
        return 1;
    bool ok = true;
    {
        CTestDlg window(chooser, boxes);
        window.LogBox()->AppendLine(QStringLiteral("错误码：0x00\t请求码：0x00"));
        window.LogBox()->AppendLine(QStringLiteral("设备版本号为：0x0300"));
        ok = Save(&window, dir, QStringLiteral("main.png")) && ok;
        QTabWidget* tabs = window.Sheet();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            if (qobject_cast<CPageScan*>(tabs->widget(i)))
                ok = ScanSimulatedLine(window, tabs->widget(i)) && ok;
            ok = Save(&window, dir,
                      QStringLiteral("tab%1.png").arg(i + 1, 2, 10, QLatin1Char('0'))) &&
                 ok;
        }
        // 通信监视 with the scan's groups: replies, and time-outs of empty addresses.
        window.Traffic()->Drain();
        ok = Save(window.Traffic(), dir, QStringLiteral("traffic.png")) && ok;
        CAboutDlg about(&window);
        ok = Save(&about, dir, QStringLiteral("about.png")) && ok;
        CDbParamsDlg params(DbParams::TradePage(), &window);
        ok = Save(&params, dir, QStringLiteral("db-params.png")) && ok;
    }
    app.ExitInstance();
    return ok ? 0 : 1;
}
