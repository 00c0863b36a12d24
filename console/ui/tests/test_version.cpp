// The window's version: vktm-gui --version and the About box show the same text.
#include <QLabel>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "about_box.h"
#include "vktm_version.h"

namespace {

TEST(GuiVersion, CommandLinePrintsTheProgramNameAndVersion) {
    FILE* pipe = ::popen(VKTM_GUI_PATH " --version", "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe))
        out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(out, "vktm-gui " VKTM_VERSION_TEXT "\n");
}

TEST(GuiVersion, AboutBoxShowsTheSameVersion) {
    CAboutDlg about;
    bool found = false;
    for (const QLabel* label : about.findChildren<QLabel*>())
        found = found || label->text() == QStringLiteral("VK_TM300_Test 版本 " VKTM_VERSION_TEXT);
    EXPECT_TRUE(found);
}

}  // namespace
