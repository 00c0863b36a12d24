// A converter that drops its data connection in the middle of an upgrade, against the
// simulated converter over real sockets: the link reopens once for the failed block; a
// converter that stays away is tried for 15 s, unless the operator cancels.
#include <algorithm>

#include "converter_page_fixture.h"
#include "download_file.h"

namespace {

using namespace vktm::sim;
using Bytes = std::vector<BYTE>;

constexpr uint8_t kUpgradeBlock = 0x3B;
constexpr const char* kDropped = "与串口服务器的连接已断开，正在重新连接...";
constexpr const char* kClosed = "<the converter's line that it closed the connection>";
constexpr const char* kGaveUp = "重新连接失败：连接IP地址出错！（已重试 15 秒）";

enum class After { DropOnce, DropAlways, ConverterGone, ConverterGoneCancelled };

struct ReconnectCase {
    const char* name;
    After after;  // what happens once block 2 is taken
    int result;
    std::vector<std::string> reconnectLines;  // the lines from the first kDropped on
};

void PrintTo(const ReconnectCase& c, std::ostream* os) {
    *os << c.name;
}

class ConverterReconnect : public ConverterPageTest,
                           public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ConverterReconnect, ResumesAtTheFailedBlockOrEndsWithTheReason) {
    const ReconnectCase& c = GetParam();
    Bytes image(4 * kBlockData + 50);  // five blocks
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<BYTE>(i * 7 + 3);
    page_->OpenUpgradeFile(scratch_.Write("upgrade.bin", image));

    page_->SetProgress([&](int sent, int) {
        if (sent != 2)
            return;
        switch (c.after) {
            case After::DropOnce:
                line_->AddFault(1, {kUpgradeBlock, {FaultKind::DropConnection, {}}, 1});
                break;
            case After::DropAlways:
                line_->AddFault(1, {kUpgradeBlock, {FaultKind::DropConnection, {}}, -1});
                break;
            case After::ConverterGone:
            case After::ConverterGoneCancelled:
                converter_.reset();  // closes the connection; connects are refused
                break;
        }
    });
    if (c.after == After::ConverterGoneCancelled) {
        log_.seen = [&](const std::string& line) {
            if (line == kDropped)
                page_->Cancel();
        };
    }
    log_.lines.clear();
    EXPECT_EQ(page_->DownloadUpgradeFile(), c.result);
    page_->SetProgress({});
    log_.seen = {};
    page_->ResetCancel();

    const auto first = std::find(log_.lines.begin(), log_.lines.end(), kDropped);
    const std::vector<std::string> tail(first, log_.lines.end());
    std::vector<std::string> expected = c.reconnectLines;
    std::replace(
        expected.begin(), expected.end(), std::string(kClosed),
        "转换器 " + settings_->IpAddressText() + ":" + settings_->TcpPortText() + " 关闭了连接。");
    EXPECT_EQ(tail, expected);
    if (c.after == After::DropOnce || c.after == After::DropAlways) {
        EXPECT_EQ(converter_->Connections(), 3);  // the poll's, the download's, the reopened
        // Block 3 was stored before each drop; only the resumed run installs the image.
        const TerminalState state = line_->Snapshot(1);
        EXPECT_EQ(state.upgrade.installed, c.result ? image : Bytes{});
        EXPECT_EQ(state.upgrade.installs, c.result);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Presenter, ConverterReconnect,
    ::testing::Values(ReconnectCase{"dropped_once_resumes",
                                    After::DropOnce,
                                    1,
                                    {kDropped, "已重新连接，从第 3 块继续下载。", "已下载：68%",
                                     "已下载：90%", "升级文件下载完成！", "请等待终端自动重启..."}},
                      ReconnectCase{"dropped_again_reopens_once",
                                    After::DropAlways,
                                    0,
                                    {kDropped, "已重新连接，从第 3 块继续下载。", kClosed,
                                     "升级文件更新失败！"}},
                      ReconnectCase{"converter_gone_ends_with_the_reason",
                                    After::ConverterGone,
                                    0,
                                    {kDropped, kGaveUp, "升级文件更新失败！"}},
                      ReconnectCase{"converter_gone_cancel_ends_the_wait",
                                    After::ConverterGoneCancelled,
                                    0,
                                    {kDropped, "下载已取消。"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
