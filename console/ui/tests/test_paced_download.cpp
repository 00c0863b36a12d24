// A download paced at 19200 baud: the GUI thread keeps running, the progress bar follows the
// blocks, and "取消" stops the transfer between two blocks.
#include <QProgressBar>
#include <QTimer>

#include "gui_fixture.h"

namespace uitest {
namespace {

TEST_F(WindowTest, PacedDownloadKeepsTheWindowLiveAndCancelStopsBetweenBlocks) {
    Start(LineConfig{{1}, 19200});
    PollState();
    // 40 blocks of 124 bytes: several seconds at this pace.
    const Bytes font = Counting(124 * 40);
    const std::string path = WriteFile("Dis_big", font);
    QWidget* page = Tab("文件下载");
    chooser_.Answer({QString::fromStdString(path)});
    Press(page, 1027);

    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(10);
    auto* progress = window_->findChild<QProgressBar*>("progress");
    auto* cancel = window_->findChild<QAbstractButton*>("cancel");
    ASSERT_NE(progress, nullptr);
    ASSERT_NE(cancel, nullptr);
    EXPECT_FALSE(cancel->isEnabled());
    Find<QAbstractButton>(page, 1026)->click();
    EXPECT_TRUE(cancel->isEnabled());
    ASSERT_TRUE(ProcessUntil([&] { return progress->value() >= 3; }));
    EXPECT_EQ(progress->maximum(), 40);
    // The timer fired while blocks went out (how long the GUI thread may stall is measured by
    // bench/gui_stall_bench.cpp).
    EXPECT_GE(ticks, 1);
    cancel->click();
    WaitIdle();
    EXPECT_LT(progress->value(), 40);
    const std::string log = Log();
    EXPECT_EQ(log.substr(log.size() - std::string("下载已取消。\n").size()), "下载已取消。\n")
        << log;
    const auto files = State().fontIcons.files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_LT(files[0].blockOffsets.size(), 40u);
    EXPECT_EQ(files[0].blockOffsets.size(), static_cast<size_t>(progress->value()));
}

}  // namespace
}  // namespace uitest
