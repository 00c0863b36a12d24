// GoogleTest with a QApplication on the offscreen platform and fixed date texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <cstdlib>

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
    QApplication app(argc, argv);
    CTestApp::ApplyLook();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetSettings);
    return RUN_ALL_TESTS();
}
