// vktm-gui-screens DIR: renders the window, each of its tabs and its two dialogs into PNG files
// (for the README; scripts/screenshots.sh runs it under Xvfb).
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QThread>

#include "about_box.h"
#include "db_params_dlg.h"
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

}  // namespace

int main(int argc, char** argv) {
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
            ok = Save(&window, dir,
                      QStringLiteral("tab%1.png").arg(i + 1, 2, 10, QLatin1Char('0'))) &&
                 ok;
        }
        CAboutDlg about(&window);
        ok = Save(&about, dir, QStringLiteral("about.png")) && ok;
        CDbParamsDlg params(DbParams::TradePage(), &window);
        ok = Save(&params, dir, QStringLiteral("db-params.png")) && ok;
    }
    app.ExitInstance();
    return ok ? 0 : 1;
}
