// The About box shows the build's version (vktm-gui --version: the command line's version
// test).
#include <QLabel>

#include <gtest/gtest.h>

#include "about_box.h"
#include "vktm_version.h"

namespace {

TEST(GuiVersion, AboutBoxShowsTheBuildsVersion) {
    CAboutDlg about;
    bool found = false;
    for (const QLabel* label : about.findChildren<QLabel*>())
        found = found || label->text() == QStringLiteral("VK_TM300_Test 版本 " VKTM_VERSION_TEXT);
    EXPECT_TRUE(found);
}

}  // namespace
