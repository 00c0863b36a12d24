// The window's icon: set for the whole application, with its sizes, also from the build tree.
#include <QApplication>
#include <QIcon>

#include <gtest/gtest.h>

namespace {

TEST(AppIcon, TheApplicationHasItsIcon) {
    const QIcon icon = QApplication::windowIcon();
    EXPECT_FALSE(icon.isNull());
    EXPECT_FALSE(icon.availableSizes().isEmpty());
}

}  // namespace
