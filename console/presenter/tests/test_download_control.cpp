// Progress and cancellation of the download flows, run on a worker thread against the
// simulated line: the terminal's file store shows which blocks were taken.
#include <future>
#include <thread>

#include "converter_page_fixture.h"
#include "download_file.h"

namespace {

using namespace vktm::sim;
using Bytes = std::vector<BYTE>;

// Function codes that Sent looks for in the simulated line's log; the tests only count them and
// never build frames with them.
constexpr uint8_t kClearVoices = 0x5E, kStartVoice = 0x5C, kVoiceBlock = 0x5D;
constexpr uint8_t kUpgradeBlock = 0x3B, kFinishUpgrade = 0x3A;
constexpr uint8_t kStartFontIcon = 0x38, kFontIconBlock = 0x37;

using testsupport::Counting;

// Takes the vector by value, writes value as little-endian 32 bits at offset at and returns the
// copy, so generated content can carry a length or offset field where the file parsers read one.
Bytes WithLE32(Bytes b, size_t at, uint32_t value) {
    PutLE32(b.data() + at, value);
    return b;
}

// Selects which of the page's three download methods RunOnWorker calls.
enum class Flow { Voice, Upgrade, Fonts };

class DownloadControl : public ConverterPageTest {
  protected:
    // Files go in the fixture's scratch folder; the returned path is what the page is given to
    // open.
    std::string Write(const std::string& name, const Bytes& bytes) {
        return scratch_.Write(name, bytes);
    }

    // Three font or icon files of 2, 3 and 9 blocks: 14 in all.
    void ListFontFiles() {
        // Counting gets a different seed per file so their contents differ; logo.bmp has 62
        // written at offset 10, so only its bytes from 62 on go, 1016 of 1078, which the last test
        // checks on the terminal.
        const std::vector<std::string> paths{
            Write("Dis_a", Counting(248, 1)), Write("Pri_b", Counting(300, 2)),
            Write("logo.bmp", WithLE32(Counting(1078, 3), 10, 62))};
        page_->OpenFontIconFiles(paths);
    }

    // Runs `flow` on a worker thread. When the progress reaches `cancelAt` blocks, this
    // thread requests the cancel while the worker waits; a negative value never cancels.
    int RunOnWorker(Flow flow, int cancelAt) {
        // reached is set by the worker from inside the progress callback and resumed by this
        // thread after Cancel, so the cancel is requested while the worker is held at an exact
        // block count.
        std::promise<void> reached, resumed;
        auto resume = resumed.get_future();
        // Every report is kept, including the first one at zero blocks, so a run of 14 blocks
        // gives 15 entries.
        page_->SetProgress([&](int sent, int total) {
            progress_.emplace_back(sent, total);
            // With cancelAt -1 no report matches, so the worker never waits on resume.
            if (sent == cancelAt) {
                reached.set_value();
                resume.wait();
            }
        });
        // Written by the worker and read only after join, so the read sees the flow's return
        // value.
        int result = -1;
        std::thread worker([&] {
            switch (flow) {
                case Flow::Voice:
                    result = page_->DownloadVoiceFiles();
                    break;
                case Flow::Upgrade:
                    result = page_->DownloadUpgradeFile();
                    break;
                case Flow::Fonts:
                    result = page_->DownloadFontIconFiles();
                    break;
            }
        });
        if (cancelAt >= 0) {
            auto got = reached.get_future();
            // The worker ends without reaching the count only when the test is about to fail.
            if (got.wait_for(std::chrono::seconds(60)) == std::future_status::ready)
                page_->Cancel();
            else
                ADD_FAILURE() << "the download never reached block " << cancelAt;
        }
        // Set in every run: it wakes a worker held in the callback and must come before join, or
        // the join would never return.
        resumed.set_value();
        worker.join();
        // The callback captures this function's locals by reference; clearing it keeps later
        // reports from touching them once they are gone.
        page_->SetProgress({});
        return result;
    }

    // A true comparison adds one and a false one adds zero, so n is the number of logged frames
    // with that function code.
    size_t Sent(uint8_t function) const {
        size_t n = 0;
        for (const auto& f : line_->Snapshot(1).log)
            n += f.function == function;
        return n;
    }

    // Accumulates across runs of one test until cleared, as DownloadWorksAgainAfterAReset does
    // between its runs.
    std::vector<std::pair<int, int>> progress_;
};

TEST_F(DownloadControl, ProgressFollowsTheBlocksOfAllFilesOfTheRun) {
    ListFontFiles();
    // Drops the lines ListFontFiles wrote so only the download's own lines are checked.
    log_.lines.clear();
    EXPECT_EQ(RunOnWorker(Flow::Fonts, -1), 1);
    // 15 reports for 2 + 3 + 9 = 14 blocks: one at zero before the first block, then one per
    // block.
    ASSERT_EQ(progress_.size(), 15u);
    for (size_t i = 0; i < progress_.size(); ++i)
        EXPECT_EQ(progress_[i], std::make_pair(static_cast<int>(i), 14)) << i;
    EXPECT_EQ(Sent(kFontIconBlock), 14u);
    // The log is what the run writes without a progress callback.
    EXPECT_EQ(log_.lines.front(), "Dis_a 正在下载...");
    EXPECT_EQ(log_.lines.back(), "字库图标下载成功！");
    EXPECT_FALSE(page_->DownloadCancelled());
}

struct CancelCase {
    const char* name;
    Flow flow;
    int cancelAt;  // blocks taken when the cancel comes; 0: before the download starts
    size_t files;  // files the terminal was asked to start
    std::vector<uint8_t> notSent;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
    *os << c.name;
}

class CancelledDownload : public DownloadControl,
                          public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledDownload, StopsBetweenBlocksWithOneLine) {
    const CancelCase& c = GetParam();
    switch (c.flow) {
        case Flow::Voice:  // 344 bytes: 3 blocks
            page_->OpenVoiceFiles(
                std::vector<std::string>{Write("0001.wav", WithLE32(Counting(344, 4), 40, 300))});
            break;
        case Flow::Upgrade:  // 3 blocks
            page_->OpenUpgradeFile(Write("fw.bin", Counting(300, 5)));
            break;
        case Flow::Fonts:
            ListFontFiles();
            break;
    }
    log_.lines.clear();
    // A cancel requested before the run: RunOnWorker gets -1 below, so no handshake happens and
    // the flow must stop on its own before any block.
    if (c.cancelAt == 0)
        page_->Cancel();

    EXPECT_EQ(RunOnWorker(c.flow, c.cancelAt == 0 ? -1 : c.cancelAt), 0);

    const TerminalState state = line_->Snapshot(1);
    // Upgrade blocks are added to the chosen file area's blocks below, so one sum serves all three
    // flows.
    const FileArea& area = c.flow == Flow::Voice ? state.voices : state.fontIcons;
    size_t taken = state.upgrade.blockOffsets.size();
    for (const auto& file : area.files)
        taken += file.blockOffsets.size();
    // The block in flight when the cancel comes is still taken and no later one is, so the
    // terminal holds exactly cancelAt blocks.
    EXPECT_EQ(taken, static_cast<size_t>(c.cancelAt));
    EXPECT_EQ(Sent(kVoiceBlock) + Sent(kUpgradeBlock) + Sent(kFontIconBlock), taken);
    // Counts the files begun: with cancelAt 2 the font run stops after Dis_a's 2 blocks, so one
    // start; with 7 it is 2 blocks into logo.bmp, after 2 + 3, so three starts.
    EXPECT_EQ(Sent(kStartVoice) + Sent(kStartFontIcon), c.files);
    for (const uint8_t function : c.notSent)
        EXPECT_EQ(Sent(function), 0u) << "function " << int(function);

    ASSERT_FALSE(log_.lines.empty());
    EXPECT_EQ(log_.lines.back(), CCommandPresenter::kDownloadCancelled);
    for (const auto& line : log_.lines) {
        // A cancelled run writes neither a failure line nor a success line; the last line checked
        // above is the cancel line.
        EXPECT_EQ(line.find("失败"), std::string::npos) << line;
        EXPECT_EQ(line.find("成功"), std::string::npos) << line;
    }
    EXPECT_TRUE(page_->DownloadCancelled());
    if (c.cancelAt == 0) {
        EXPECT_TRUE(progress_.empty()) << progress_.size() << " progress reports";
    } else {
        ASSERT_FALSE(progress_.empty());
        EXPECT_EQ(progress_.back().first, c.cancelAt);
    }
}

// upgrade_after_last_block takes all 3 blocks yet must not send kFinishUpgrade; voice_before_start
// must not send kClearVoices.
INSTANTIATE_TEST_SUITE_P(
    Presenter, CancelledDownload,
    ::testing::Values(
        CancelCase{"fonts_before_start", Flow::Fonts, 0, 0, {kStartFontIcon}},
        CancelCase{"fonts_after_first_block", Flow::Fonts, 1, 1, {}},
        CancelCase{"fonts_between_files", Flow::Fonts, 2, 1, {}},
        CancelCase{"fonts_inside_last_file", Flow::Fonts, 7, 3, {}},
        CancelCase{"voice_before_start_keeps_old_prompts", Flow::Voice, 0, 0, {kClearVoices}},
        CancelCase{"voice_after_first_block", Flow::Voice, 1, 1, {}},
        CancelCase{"upgrade_before_start", Flow::Upgrade, 0, 0, {}},
        CancelCase{
            "upgrade_after_last_block_is_not_installed", Flow::Upgrade, 3, 0, {kFinishUpgrade}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadControl, DownloadWorksAgainAfterAReset) {
    ListFontFiles();
    // Cancelled at 5 blocks, the end of the second font file (2 + 3).
    EXPECT_EQ(RunOnWorker(Flow::Fonts, 5), 0);
    // Still requested: the next download stops before its first block.
    log_.lines.clear();
    progress_.clear();
    // The request stays in force, so this run writes only the cancel line, returns 0 and adds no
    // block to the 5 already sent.
    EXPECT_EQ(RunOnWorker(Flow::Fonts, -1), 0);
    EXPECT_EQ(log_.lines,
              (std::vector<std::string>{std::string(CCommandPresenter::kDownloadCancelled)}));
    EXPECT_EQ(Sent(kFontIconBlock), 5u);

    // Clears the request; only after this does a download run to the end.
    page_->ResetCancel();
    progress_.clear();
    EXPECT_EQ(RunOnWorker(Flow::Fonts, -1), 1);
    EXPECT_FALSE(page_->DownloadCancelled());
    EXPECT_EQ(progress_.back(), std::make_pair(14, 14));
    const TerminalState state = line_->Snapshot(1);
    ASSERT_EQ(state.fontIcons.files.size(), 3u);
    // The first file arrives whole and unchanged after the two cancelled runs; logo.bmp holds only
    // its 1016 bytes from offset 62.
    EXPECT_EQ(state.fontIcons.files[0].data, Counting(248, 1));
    EXPECT_EQ(state.fontIcons.files[2].data.size(), 1016u);
}

}  // namespace
