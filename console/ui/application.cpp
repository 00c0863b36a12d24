#include "application.h"

#include <QFont>
#include <clocale>

#include "app_icon.h"
#include "chinese_texts.h"
#include "main_window.h"
#include "runtime/com.h"
#include "ui_settings.h"

CTestApp::CTestApp(CFileChooser& chooser, CMessageBoxes& boxes, std::function<HRESULT()> initialise)
    : chooser_(chooser), boxes_(boxes), initialise_(std::move(initialise)) {
    if (!initialise_)
        initialise_ = [] { return CoInitialize(nullptr); };
}

bool CTestApp::InitInstance() {
    QApplication::setOrganizationName(QString::fromLatin1(kSettingsOrganisation));
    QApplication::setApplicationName(QString::fromLatin1(kSettingsApplication));
    // Lets the desktop match the window to vktm-gui.desktop (and its icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("vktm-gui"));
    ApplyLook();
    if (FAILED(initialise_())) {
        boxes_.Show(nullptr, QStringLiteral("COM 初始化失败！"), MessageIcon::Exclamation);
        return false;
    }
    initialised_ = true;
    return true;
}

void CTestApp::ApplyLook() {
    // Amounts are read with strtod, which must take '.' whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");
    // A packaged CJK font at the old dialog's 9 points.
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("DejaVu Sans")});
    font.setPointSize(9);
    QApplication::setFont(font);
    QApplication::setWindowIcon(AppIcon());
    // The libraries' messages, Qt's own dialogs and buttons in Chinese, as the window is,
    // whatever the user's locale.
    UseChineseTexts();
}

void CTestApp::ExitInstance() {
    if (initialised_)
        CoUninitialize();
    initialised_ = false;
}

int CTestApp::Run() {
    if (!InitInstance())
        return 1;
    int status = 0;
    try {
        CTestDlg dialog(chooser_, boxes_);
        dialog.show();
        dialog.exec();
    } catch (const RuntimeInitFailed& e) {
        boxes_.Show(nullptr, QString::fromUtf8(e.what()), MessageIcon::Exclamation);
        status = 1;
    } catch (const std::exception& e) {
        boxes_.Show(nullptr,
                    QStringLiteral("无法创建通信组件：%1").arg(QString::fromUtf8(e.what())),
                    MessageIcon::Exclamation);
        status = 1;
    }
    ExitInstance();
    return status;
}
