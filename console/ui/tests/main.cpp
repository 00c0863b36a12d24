// GoogleTest with a QApplication on the offscreen platform and fixed date texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "test_app.h"

int main(int argc, char** argv) {
    // Test discovery runs outside ctest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The date format vktm uses in the tests (RunVktm sets the same).
    setenv("LC_ALL", "C.UTF-8", 1);
    QApplication app(argc, argv);
    CTestApp::ApplyLook();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
