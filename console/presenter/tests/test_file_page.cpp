// The file download page's lists and its upgrade file, with a log that keeps its lines.
#include "presenter_fixture.h"

namespace {

using FilePage = PresenterTest;

TEST_F(FilePage, VoiceListIsSortedFontListIsNot) {
    const std::vector<std::string> chosen{"/v/a.wav", "/v/bb.wav", "/v/ccc.wav"};
    // Voice paths are logged longest first, then the count line.
    page_->OpenVoiceFiles(chosen);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{"/v/ccc.wav", "/v/bb.wav", "/v/a.wav", "文件数量共3个"}));
    log_.lines.clear();
    page_->OpenFontIconFiles(chosen);
    // Font paths stay in the order chosen; only the count line is checked.
    EXPECT_EQ(page_->Files(), chosen);
    EXPECT_EQ(log_.lines.back(), "文件数量共3个");
}

TEST_F(FilePage, CancelledChoiceEmptiesTheList) {
    page_->OpenVoiceFiles(std::vector<std::string>{"/v/a.wav"});
    log_.lines.clear();
    // An empty choice empties the list and logs a count of 0.
    page_->OpenVoiceFiles({});
    EXPECT_TRUE(page_->Files().empty());
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"文件数量共0个"}));
}

TEST_F(FilePage, ListKeepsTheFirstEightyPaths) {
    std::vector<std::string> chosen;
    for (int i = 0; i < 83; ++i)
        chosen.push_back("/f/" + std::to_string(i));
    page_->OpenFontIconFiles(chosen);
    ASSERT_EQ(page_->Files().size(), 80u);
    EXPECT_EQ(page_->Files().back(), "/f/79");
    // 80 path lines, the count line and one line naming the 3 paths left out.
    ASSERT_EQ(log_.lines.size(), 82u);
    EXPECT_EQ(log_.lines[80], "文件数量共80个");
    EXPECT_EQ(log_.lines[81], "最多 80 个文件，其余 3 个未加入。");
}

TEST_F(FilePage, CancelledUpgradeChoiceKeepsThePreviousFile) {
    page_->OpenUpgradeFile(std::string("/fw/a.bin"));
    // No path keeps the previous one but still logs the failure line.
    page_->OpenUpgradeFile(std::nullopt);
    EXPECT_EQ(page_->UpgradePath(), "/fw/a.bin");
    EXPECT_EQ(log_.lines, (std::vector<std::string>{"升级文件打开成功", "升级文件打开失败"}));
}

}  // namespace
