// A component error is logged at once, then the operation's common ending: the failure line
// for the state poll, an empty line for the other commands. A link that was never opened makes
// the link raise its "not open" error.
#include <cstdio>

#include "presenter_fixture.h"

namespace {

using ComponentErrors = PresenterTest;

const std::string kNotOpen = "无效串口或串口未打开。";

TEST_F(ComponentErrors, StatePollEndsWithItsFailureLine) {
    EXPECT_EQ(page_->QueryState(5), 0);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{kNotOpen, "取得设备状态失败！设备地址为 5 。"}));
}

TEST_F(ComponentErrors, OtherCommandsEndWithAnEmptyLine) {
    EXPECT_EQ(page_->QueryTaskNumber(), 0);
    EXPECT_EQ(page_->CollectTrade(), 0);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{kNotOpen, "", kNotOpen, ""}));
}

TEST_F(ComponentErrors, FlowEndsWithTheErrorLine) {
    const std::string path = ::testing::TempDir() + "vktm-presenter-image.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("firmware", f);
    std::fclose(f);
    // The block fails without raising; the state poll after it cannot send its address byte.
    EXPECT_EQ(page_->DownloadUpgrade(path), 0);
    EXPECT_EQ(log_.lines, (std::vector<std::string>{kNotOpen}));
    std::remove(path.c_str());
}

}  // namespace
