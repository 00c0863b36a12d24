// GoogleTest with a QApplication on the offscreen platform and fixed date texts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <clocale>
#include <cstdlib>

int main(int argc, char** argv) {
    // Test discovery runs outside ctest's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The date format vktm uses in the tests (RunVktm sets the same).
    setenv("LC_ALL", "C.UTF-8", 1);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QFont font(QStringLiteral("WenQuanYi Micro Hei"));
    font.setPointSize(9);
    QApplication::setFont(font);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
