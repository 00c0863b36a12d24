// GoogleTest with a QApplication on the offscreen platform and fixed date texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <vector>

#include "application.h"
#include "ui_settings.h"

namespace {

// Every test starts from no remembered settings, whatever the test before it left.
class ForgetSettings : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { OpenUiSettings()->clear(); }
};

}  // namespace

int main(int argc, char** argv) {
    // Test discovery runs outside ctest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The date format vktm uses in the tests (RunVktm sets the same).
    setenv("LC_ALL", "C.UTF-8", 1);
    // The window's settings go to a scratch folder, never the user's; set before any QSettings.
    QTemporaryDir config;
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    // The outbox, the refused file and the error log too.
    QTemporaryDir state;
    setenv("XDG_STATE_HOME", state.path().toLocal8Bit().constData(), 1);
    // Two screens of the sizes the window is used on, side by side, for where windows open.
    QTemporaryDir screens;
    const QString layout = screens.filePath(QStringLiteral("screens.json"));
    {
        QFile f(layout);
        f.open(QIODevice::WriteOnly);
        f.write(R"({"screens": [
            {"name": "A", "x": 0, "y": 0, "width": 1280, "height": 900, "logicalDpi": 96},
            {"name": "B", "x": 1280, "y": 0, "width": 1600, "height": 1000, "logicalDpi": 96}]})");
    }
    QByteArray platform = "offscreen:configfile=" + layout.toLocal8Bit();
    std::vector<char*> args(argv, argv + argc);
    char platformFlag[] = "-platform";
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
        args.push_back(platformFlag);
        args.push_back(platform.data());
    }
    int qtArgc = static_cast<int>(args.size());
    QApplication app(qtArgc, args.data());
    CTestApp::ApplyLook();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetSettings);
    return RUN_ALL_TESTS();
}
