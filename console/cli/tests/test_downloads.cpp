// Downloads from vktm against the simulated line: the bytes the terminal received, the
// progress lines, retries with their state polls, echoes of another offset, and files that
// cannot go.
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>

#include "cli_fixture.h"

namespace clitest {
namespace {

// Splits a download of `length` bytes into 124-byte blocks and lists each block's start. For
// example, 1016 gives 0, 124, …, 992: nine offsets, the last of them a 24-byte block.
std::vector<uint32_t> Offsets(uint32_t length) {
    std::vector<uint32_t> offsets;
    // The loop stops before `length`, so a length that is a multiple of 124 gets no empty block at
    // the end: 248 gives {0, 124}.
    for (uint32_t o = 0; o < length; o += 124)
        offsets.push_back(o);
    return offsets;
}

// A bitmap of `size` bytes whose pixel data begins at `pixels`.
Bytes Bitmap(size_t size, uint32_t pixels) {
    // PutLE32 overwrites bytes 10 to 13, the little-endian pixel-data offset of a BMP file header,
    // so the download starts at `pixels`. Bitmap(1078, 62) therefore sends 1078 − 62 = 1016 bytes.
    Bytes b = Counting(size, 9);
    PutLE32(b, 10, pixels);
    return b;
}

// Fixture for the font, voice and upgrade download flows. It can also count state polls through
// the line's trace.
class Downloads : public CliTest {
  protected:
    // Counts the address bytes the line receives: one per state poll.
    void CountPolls() {
        // The sink replaces any trace sink set before it. Only one sink is active at a time, so a
        // test that installs its own sink stops this count.
        line_->SetTraceSink([this](const TraceEvent& e) {
            if (e.kind == TraceEvent::Kind::AddressIn)
                ++polls_;
        });
    }
    // The trace sink increments this counter while the test reads it afterwards, so it is a
    // std::atomic.
    std::atomic<int> polls_{0};
};

// 248 bytes make exactly two full 124-byte blocks. The progress lines are 124/248 = 50% and
// 248/248 = 100%.
TEST_F(Downloads, DisFontGoesWholeInTwoFullBlocks) {
    const Bytes font = Counting(248);
    const std::string path = WriteFile("Dis_font.bin", font);
    const VktmRun run = Run({"--addr", "1", "fonts", path});
    EXPECT_EQ(run.out,
              Lines({kStateLine, path, "文件数量共1个", "Dis_font 正在下载...", "已下载：50%",
                     "已下载：100%", "Dis_font 下载完成", "字库图标下载成功！"}))
        << run.err;
    EXPECT_EQ(run.status, 0);
    const auto files = State().fontIcons.files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "Dis_font");
    EXPECT_EQ(files[0].declaredLength, 248u);
    EXPECT_EQ(files[0].blockOffsets, (std::vector<uint32_t>{0, 124}));
    EXPECT_EQ(files[0].data, font);
}

// The 1016 bytes after the header give nine progress steps. The expected lines show truncation:
// 372/1016 = 36.6 becomes 36%. They also show no line after the last 24-byte block, so 100% never
// appears.
TEST_F(Downloads, BitmapGoesWithoutItsHeaders) {
    const Bytes bmp = Bitmap(1078, 62);
    const std::string path = WriteFile("logo.bmp", bmp);
    const VktmRun run = Run({"--addr", "1", "fonts", path});
    EXPECT_EQ(run.out,
              Lines({kStateLine, path, "文件数量共1个", "logo 正在下载...", "已下载：12%",
                     "已下载：24%", "已下载：36%", "已下载：48%", "已下载：61%", "已下载：73%",
                     "已下载：85%", "已下载：97%", "logo 下载完成", "字库图标下载成功！"}))
        << run.err;
    const auto files = State().fontIcons.files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].declaredLength, 1016u);
    EXPECT_EQ(files[0].blockOffsets, Offsets(1016));  // 8 full blocks and one of 24 bytes
    EXPECT_EQ(files[0].data, Bytes(bmp.begin() + 62, bmp.end()));
}

// Pri_b is one full block. Its 100% matches the last 100% of Dis_a.
TEST_F(Downloads, ProgressIsRememberedAcrossTheFilesOfOneRun) {
    const std::string a = WriteFile("Dis_a", Counting(248));
    const std::string b = WriteFile("Pri_b", Counting(124, 1));
    const VktmRun run = Run({"--addr", "1", "fonts", a, b});
    // The second file's 100% equals the last value shown, so it is not shown again.
    EXPECT_EQ(run.out, Lines({kStateLine, a, b, "文件数量共2个", "Dis_a 正在下载...", "已下载：50%",
                              "已下载：100%", "Dis_a 下载完成", "Pri_b 正在下载...",
                              "Pri_b 下载完成", "字库图标下载成功！"}))
        << run.err;
    EXPECT_EQ(State().fontIcons.files.size(), 2u);
}

// Dis_a takes two blocks, so the third font block is Pri_b's first block. That gives 124/300 = 41%
// and a block list of {0} for the second file.
TEST_F(Downloads, InterruptStopsTheDownloadBetweenBlocks) {
    // The third block reaches the terminal before its echo goes back: the interrupt is
    // pending when vktm takes that block, so exactly three blocks are taken.
    std::atomic<int> blocks{0};
    line_->SetTraceSink([&](const TraceEvent& e) {
        const bool fontBlock = e.kind == TraceEvent::Kind::FrameIn &&
                               e.note.starts_with("to terminal") && e.bytes.at(0) == 0x37;
        // The pid check matters because kill with pid 0 or −1 would signal the test's own process
        // group or every process, not vktm.
        if (fontBlock && ++blocks == 3 && RunningVktm() > 0)
            kill(RunningVktm(), SIGINT);
    });
    const std::string a = WriteFile("Dis_a", Counting(248));
    const std::string b = WriteFile("Pri_b", Counting(300, 1));
    // The run ends there: the batch's next action does not run.
    const VktmRun run = Run({"--addr", "1", "batch"}, "fonts " + a + " " + b + "\nversion\n");
    EXPECT_EQ(run.out, Lines({kStateLine, a, b, "文件数量共2个", "Dis_a 正在下载...", "已下载：50%",
                              "已下载：100%", "Dis_a 下载完成", "Pri_b 正在下载...", "已下载：41%",
                              "下载已取消。"}))
        << run.err;
    // 130 is 128 + SIGINT (2), the shell's status for a process ended by that signal.
    EXPECT_EQ(run.status, 130);
    const auto files = State().fontIcons.files;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].blockOffsets, (std::vector<uint32_t>{0}));
}

// ser2net gives the line to the newest client (kickolduser): a second connection in the middle
// of a download drops vktm's, which connects again and goes on from the block it was at.
TEST_F(Downloads, DroppedRfc2217ConnectionIsReopenedAndTheDownloadGoesOn) {
    UseRfc2217();
    // A value of −1 means no intruding client was connected, so there is nothing to close.
    int intruder = -1;
    std::atomic<int> blocks{0};
    line_->SetTraceSink([&](const TraceEvent& e) {
        const bool fontBlock = e.kind == TraceEvent::Kind::FrameIn &&
                               e.note.starts_with("to terminal") && e.bytes.at(0) == 0x37;
        // The trace sink fires on the second block of five (620 = 5 × 124), so the drop happens in
        // the middle of the file.
        if (fontBlock && ++blocks == 2)
            intruder = ser2net_->ConnectClient();
    });
    const Bytes font = Counting(620);
    const std::string path = WriteFile("Dis_font.bin", font);
    const VktmRun run = Run({"--addr", "1", "fonts", path});
    // The sink captures `intruder` and `blocks` by reference. Removing it before they go out of
    // scope keeps the line from calling into dead locals.
    line_->SetTraceSink(nullptr);
    if (intruder >= 0)
        close(intruder);
    EXPECT_NE(run.out.find("与串口服务器的连接已断开，正在重新连接...\n已重新连接，从第 "),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("Dis_font 下载完成\n字库图标下载成功！\n")) << run.out;
    EXPECT_EQ(run.status, 0);
    const auto files = State().fontIcons.files;
    ASSERT_EQ(files.size(), 1u);
    // The bytes must match the whole file, so the block that resumes after reconnecting must leave
    // no gap and no repeated data.
    EXPECT_EQ(files[0].data, font);
}

// 100 bytes is less than one 124-byte block. The expectations are one block at offset 0, no
// progress line and no install.
TEST_F(Downloads, ShortUpgradeImageIsOneBlockWithoutFinish) {
    const Bytes image = Counting(100, 5);
    const std::string path = WriteFile("fw.bin", image);
    const VktmRun run = Run({"--addr", "1", "upgrade", path});
    EXPECT_EQ(run.out, Lines({kStateLine, "升级文件打开成功", "升级文件下载完成！"})) << run.err;
    EXPECT_EQ(run.status, 0);
    const auto upgrade = State().upgrade;
    EXPECT_EQ(upgrade.blockOffsets, (std::vector<uint32_t>{0}));
    EXPECT_EQ(upgrade.image, image);
    EXPECT_EQ(upgrade.installs, 0);
}

// 300 bytes go as blocks 0, 124 and 248. Progress shows 41% and 82%, with no line for the last
// 52-byte block. The image is then installed, as the restart line says.
TEST_F(Downloads, UpgradeImageIsFinishedAndInstalled) {
    const Bytes image = Counting(300, 2);
    const std::string path = WriteFile("fw.bin", image);
    const VktmRun run = Run({"--addr", "1", "upgrade", path});
    EXPECT_EQ(run.out, Lines({kStateLine, "升级文件打开成功", "已下载：41%", "已下载：82%",
                              "升级文件下载完成！", "请等待终端自动重启..."}))
        << run.err;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(State().upgrade.installed, image);
}

// A voice file keeps its 44-byte WAV header. Only the data length from the header is added: 44 +
// 1000 = 1044 bytes, which is 8 × 124 + 52. Any bytes after that stay unsent.
TEST_F(Downloads, WavGoesWithItsHeaderAndNothingBeyondTheDataLength) {
    const Bytes wav = Wav(1000, 30);
    const std::string path = WriteFile("0001.wav", wav);
    const VktmRun run = Run({"--addr", "1", "voice", path});
    EXPECT_EQ(run.out, Lines({kStateLine, path, "文件数量共1个", "原语音已清除！",
                              "0001 正在更新...", "0001 更新完成", "语音文件更新成功！"}))
        << run.err;
    EXPECT_EQ(run.status, 0);
    const auto files = State().voices.files;
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "0001");
    EXPECT_EQ(files[0].blockOffsets, Offsets(1044));  // 8 full blocks and 52 bytes
    EXPECT_EQ(files[0].data, Bytes(wav.begin(), wav.begin() + 1044));
}

// Longest path first, whatever the order given: a list given shortest first alone would not
// tell the order from the given one reversed.
TEST_F(Downloads, VoiceFilesAreListedAndSentLongestPathFirst) {
    const std::string a = WriteFile("a.wav", Wav(10));
    const std::string bb = WriteFile("bb.wav", Wav(10));
    const std::string ccc = WriteFile("ccc.wav", Wav(10));
    // Three rotations of the same three paths. The listing and the send order must be ccc, bb, a
    // every time.
    const std::vector<std::string> given[] = {{a, bb, ccc}, {bb, ccc, a}, {ccc, a, bb}};
    for (const auto& files : given) {
        std::vector<std::string> args = {"--addr", "1", "voice"};
        args.insert(args.end(), files.begin(), files.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const VktmRun run = Run(args);
        // The state line's request code is the previous run's last request.
        EXPECT_EQ(run.out.substr(run.out.find('\n') + 1),
                  Lines({ccc, bb, a, "文件数量共3个", "原语音已清除！", "ccc 正在更新...",
                         "ccc 更新完成", "bb 正在更新...", "bb 更新完成", "a 正在更新...",
                         "a 更新完成", "语音文件更新成功！"}))
            << run.err;
        std::vector<std::string> sent;
        // Names are gathered in the order the terminal stored them, which is the send order.
        for (const auto& f : State().voices.files)
            sent.push_back(f.name);
        EXPECT_EQ(sent, (std::vector<std::string>{"ccc", "bb", "a"}));
    }
}

// There is one poll for the state line and one after each of four silent attempts at block 0. Then
// the download gives up, so offset 0 is recorded four times.
TEST_F(Downloads, BlockFailingFourTimesGivesFourStatePolls) {
    CountPolls();
    AddFault(0x5D, FaultKind::Silence, 4);
    const std::string path = WriteFile("0001.wav", Wav(1000));
    // --trace makes vktm write its link trace to stderr. The "TX mark" lines counted below come
    // from there.
    const VktmRun run = Run({"--trace", "--addr", "1", "voice", path});
    EXPECT_EQ(run.out, Lines({kStateLine, path, "文件数量共1个", "原语音已清除！",
                              "0001 正在更新...", "0001 更新失败", "语音文件更新失败！"}))
        << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(polls_, 1 + 4);
    // The link's own trace shows the same address bytes going out.
    size_t marks = 0;
    // The search restarts one character past each match, so every occurrence is counted once.
    for (size_t at = run.err.find("TX mark"); at != std::string::npos;
         at = run.err.find("TX mark", at + 1))
        ++marks;
    EXPECT_EQ(marks, 5u);
    EXPECT_EQ(State().voices.files.at(0).blockOffsets, (std::vector<uint32_t>{0, 0, 0, 0}));
}

// Three silent attempts fail and the fourth succeeds. Polls total 1 + 3, and the full file still
// arrives.
TEST_F(Downloads, BlockFailingThreeTimesStillGoesThrough) {
    CountPolls();
    AddFault(0x5D, FaultKind::Silence, 3);
    const Bytes wav = Wav(300);
    const std::string path = WriteFile("0001.wav", wav);
    const VktmRun run = Run({"--addr", "1", "voice", path});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(polls_, 1 + 3);
    EXPECT_EQ(State().voices.files.at(0).data, wav);
}

TEST_F(Downloads, UpgradeBlockGivingUpIsSilentBeforeThePageLine) {
    // No count is given, so the fault stays active for every upgrade block. No progress line is
    // printed before the failure line.
    AddFault(0x3B, FaultKind::BadChecksum);
    const std::string path = WriteFile("fw.bin", Counting(300));
    const VktmRun run = Run({"--addr", "1", "upgrade", path});
    EXPECT_EQ(run.out, Lines({kStateLine, "升级文件打开成功", "升级文件更新失败！"}));
    EXPECT_EQ(run.status, 1);
}

TEST_F(Downloads, EchoOfAnotherOffsetSendsTheBlockAgainWithoutAStatePoll) {
    CountPolls();
    // A single wrong echo makes vktm repeat block 0 at once with no state poll. Wav(200) is 244
    // bytes, hence offsets {0, 0, 124}.
    AddFault(0x5D, FaultKind::WrongEcho, 1);
    const Bytes wav = Wav(200);
    const std::string path = WriteFile("0002.wav", wav);
    const VktmRun run = Run({"--addr", "1", "voice", path});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(polls_, 1);
    const auto file = State().voices.files.at(0);
    EXPECT_EQ(file.blockOffsets, (std::vector<uint32_t>{0, 0, 124}));
    EXPECT_EQ(file.data, wav);
}

TEST_F(Downloads, EndlessWrongEchoesEndTheDownload) {
    AddFault(0x37, FaultKind::WrongEcho);
    const std::string path = WriteFile("Dis_f", Counting(248));
    const VktmRun run = Run({"--addr", "1", "fonts", path});
    EXPECT_EQ(run.out, Lines({kStateLine, path, "文件数量共1个", "Dis_f 正在下载...",
                              "Dis_f 下载失败：通讯超时/传输错误次数过多", "字库图标下载失败！"}));
    EXPECT_EQ(run.status, 1);
    // Each of the four attempts sends the block once and repeats it a bounded number of times.
    EXPECT_EQ(State().fontIcons.files.at(0).blockOffsets.size(), 4u * (1 + 8));
}

TEST_F(Downloads, RefusedStartEndsTheFontDownload) {
    // When the start of the first file is refused, the whole flow ends. Dis_b never gets a "正在下载"
    // line.
    AddFault(0x38, FaultKind::Silence);
    const std::string first = WriteFile("Dis_a", Counting(10));
    const std::string second = WriteFile("Dis_b", Counting(10));
    const VktmRun run = Run({"--addr", "1", "fonts", first, second});
    EXPECT_EQ(run.out,
              Lines({kStateLine, first, second, "文件数量共2个", "Dis_a 正在下载...",
                     "Dis_a 下载失败：通讯超时/文件不存在或文件长度不对", "字库图标下载失败！"}));
    EXPECT_EQ(run.status, 1);
}

// Files that cannot go end the flow with a line of their own; the terminal gets no start, and a
// bad voice file does not clear the prompts it holds.
struct BadFileCase {
    const char* name;
    const char* action;
    const char* file;
    Bytes bytes;
    bool create;
    std::vector<std::string> lines;  // after the file list (or the upgrade file line)
};

// Gives gtest the case name to print, instead of dumping the byte vector.
void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

class BadFile : public CliTest, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFile, EndsTheFlowWithAClearLine) {
    const BadFileCase& c = GetParam();
    StoredFile prompt;
    prompt.name = "old";
    // The seeded prompt "old" must still be the terminal's only voice file after the failed flow.
    line_->With(1, [&](Terminal& t) { t.State().voices.files.push_back(prompt); });
    std::string path = WriteFile(c.file, c.bytes);
    if (!c.create)
        std::filesystem::remove(path);
    const VktmRun run = Run({"--addr", "1", c.action, path});
    // Upgrade prints its "file opened" line first. Voice and fonts print the file list and its
    // count instead.
    std::vector<std::string> expected{kStateLine};
    if (std::string(c.action) == "upgrade")
        expected.push_back("升级文件打开成功");
    else
        expected.insert(expected.end(), {path, "文件数量共1个"});
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.out, Lines(expected)) << run.err;
    EXPECT_EQ(run.status, 1);
    const auto log = State().log;
    // None of these function codes may appear in the terminal's log. A bad file must stop the flow
    // before anything is cleared or started.
    for (const auto& f : log)
        EXPECT_TRUE(f.function != 0x5E && f.function != 0x5C && f.function != 0x38 &&
                    f.function != 0x3B)
            << "sent function " << int(f.function);
    const auto voices = State().voices.files;
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_EQ(voices[0].name, "old");
}

// The last argument names each instantiated test after its case, for example
// Cli/BadFile.EndsTheFlowWithAClearLine/voice_missing.
INSTANTIATE_TEST_SUITE_P(
    Cli, BadFile,
    ::testing::Values(
        BadFileCase{"voice_missing",
                    "voice",
                    "0001.wav",
                    {},
                    false,
                    {"0001 更新失败：文件不存在或无法读取", "语音文件更新失败！"}},
        BadFileCase{"voice_header_beyond_file",
                    "voice",
                    "0001.wav",
                    [] {
                        Bytes b = Wav(100);
                        // Byte 40 of the WAV header holds the data length. Declaring 101 bytes
                        // when only 100 follow points past the end of the file.
                        PutLE32(b, 40, 101);
                        return b;
                    }(),
                    true,
                    {"0001 更新失败：文件长度不对", "语音文件更新失败！"}},
        BadFileCase{"voice_shorter_than_header",
                    "voice",
                    "0001.wav",
                    Counting(43),
                    true,
                    {"0001 更新失败：文件长度不对", "语音文件更新失败！"}},
        BadFileCase{
            "voice_name_too_long",
            "voice",
            "abcdefghijklmnopqrstuvwxy.wav",
            Wav(10),
            true,
            {"abcdefghijklmnopqrstuvwxy 更新失败：文件名超过 24 字节", "语音文件更新失败！"}},
        BadFileCase{
            "voice_name_outside_gbk",
            "voice",
            "提示\U0001F600.wav",
            Wav(10),
            true,
            {"提示\U0001F600 更新失败：文件名含有无法转换为 GBK 的字符", "语音文件更新失败！"}},
        BadFileCase{
            "font_missing",
            "fonts",
            "Dis_a",
            {},
            false,
            {"Dis_a 正在下载...", "Dis_a 下载失败：文件不存在或无法读取", "字库图标下载失败！"}},
        BadFileCase{"bitmap_pixels_beyond_file",
                    "fonts",
                    "logo.bmp",
                    Bitmap(100, 101),
                    true,
                    {"logo 正在下载...", "logo 下载失败：文件长度不对", "字库图标下载失败！"}},
        BadFileCase{"font_name_too_long",
                    "fonts",
                    "Dis_abcdefghijklmnopq",
                    Counting(10),
                    true,
                    {"Dis_abcdefghijklmnopq 正在下载...",
                     "Dis_abcdefghijklmnopq 下载失败：文件名超过 20 字节", "字库图标下载失败！"}},
        BadFileCase{
            "font_name_outside_gbk",
            "fonts",
            "Dis_\U0001F600",
            Counting(10),
            true,
            {"Dis_\U0001F600 正在下载...",
             "Dis_\U0001F600 下载失败：文件名含有无法转换为 GBK 的字符", "字库图标下载失败！"}},
        BadFileCase{"upgrade_missing",
                    "upgrade",
                    "fw.bin",
                    {},
                    false,
                    {"升级文件不存在或无法读取！", "升级文件更新失败！"}},
        BadFileCase{"upgrade_empty",
                    "upgrade",
                    "fw.bin",
                    {},
                    true,
                    {"升级文件长度不对！", "升级文件更新失败！"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The voice clear is made to fail. Then no voice file is sent, and the terminal's list stays
// empty.
TEST_F(Downloads, FailedClearSendsNoVoiceFile) {
    AddFault(0x5E, FaultKind::Silence);
    const std::string path = WriteFile("0001.wav", Wav(10));
    const VktmRun run = Run({"--addr", "1", "voice", path});
    EXPECT_EQ(run.out,
              Lines({kStateLine, path, "文件数量共1个", "语音清除失败！", "语音文件更新失败！"}))
        << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(State().voices.files.empty());
}

TEST_F(Downloads, BadVoiceFileAnywhereInTheListKeepsThePrompts) {
    StoredFile prompt;
    prompt.name = "old";
    line_->With(1, [&](Terminal& t) { t.State().voices.files.push_back(prompt); });
    // Longest path first: the good file would go before the bad ones are met.
    const std::string good = WriteFile("0001-long.wav", Wav(10));
    const std::string missing = WriteFile("bad.wav", {});
    std::filesystem::remove(missing);
    const std::string shortWav = WriteFile("b.wav", Counting(43));
    // Both failures are reported, so every listed file is checked before the clear, not only up to
    // the first bad one.
    const VktmRun run = Run({"--addr", "1", "voice", shortWav, missing, good});
    EXPECT_EQ(run.out, Lines({kStateLine, good, missing, shortWav, "文件数量共3个",
                              "bad 更新失败：文件不存在或无法读取", "b 更新失败：文件长度不对",
                              "语音文件更新失败！"}))
        << run.err;
    EXPECT_EQ(run.status, 1);
    const TerminalState state = State();
    for (const auto& f : state.log)
        EXPECT_TRUE(f.function != 0x5E && f.function != 0x5C)
            << "sent function " << int(f.function);
    ASSERT_EQ(state.voices.files.size(), 1u);
    EXPECT_EQ(state.voices.files[0].name, "old");
}

// Names go in GBK, and their length is counted in GBK bytes: a Chinese name of 12 (voice) or
// 10 (font or icon) characters fills the field, though its UTF-8 form is longer.
struct GbkNameCase {
    // The flow the name goes through, "voice" or "fonts".
    const char* action;
    const char* file;
    // The expected 24-byte header begins with these bytes. The rest of the header stays zero,
    // apart from byte 20 for fonts.
    const char* gbk;  // the name bytes the terminal takes
    uint8_t length;   // of a font or icon file: its header's byte 20
};

TEST_F(Downloads, NamesGoInGbk) {
    const GbkNameCase cases[] = {
        {"voice", "欢迎光临.wav", "\xBB\xB6\xD3\xAD\xB9\xE2\xC1\xD9", 0},
        {"voice", "请刷卡请刷卡请刷卡请刷卡.wav",
         "\xC7\xEB\xCB\xA2\xBF\xA8\xC7\xEB\xCB\xA2\xBF\xA8"
         "\xC7\xEB\xCB\xA2\xBF\xA8\xC7\xEB\xCB\xA2\xBF\xA8",
         0},
        {"fonts", "Dis_宋体", "Dis_\xCB\xCE\xCC\xE5", 100},  // sent whole
        {"fonts", "图标图标图标图标图标.bmp",
         "\xCD\xBC\xB1\xEA\xCD\xBC\xB1\xEA\xCD\xBC\xB1\xEA\xCD\xBC\xB1\xEA\xCD\xBC\xB1\xEA",
         100 - 62},  // from the pixel data
    };
    for (const auto& c : cases) {
        const bool voice = std::string(c.action) == "voice";
        // Both font cases get Bitmap(100, 62). Only the .bmp name is cut at its pixel offset, so
        // the name from the header gives 100 − 62 = 38.
        const std::string path = WriteFile(c.file, voice ? Wav(10) : Bitmap(100, 62));
        const VktmRun run = Run({"--addr", "1", c.action, path});
        EXPECT_EQ(run.status, 0) << c.file << "\n" << run.out;
        const TerminalState state = State();
        const auto& files = voice ? state.voices.files : state.fontIcons.files;
        ASSERT_FALSE(files.empty()) << c.file;
        const std::string gbk = c.gbk;
        // The header starts zero-filled, so every byte after the name must be zero in the header
        // the terminal stores.
        std::array<uint8_t, 24> header{};
        std::copy(gbk.begin(), gbk.end(), header.begin());
        if (!voice)
            header[20] = c.length;
        EXPECT_EQ(files.back().header, header) << c.file;
    }
}

// These are the largest names allowed: 24 bytes for a voice file and 20 bytes for a font. One byte
// more is refused in the BadFile cases.
TEST_F(Downloads, LongestNamesThatFitAreSent) {
    const std::string voice = WriteFile("abcdefghijklmnopqrstuvwx.wav", Wav(10));
    const std::string font = WriteFile("Dis_abcdefghijklmnop", Counting(10));
    EXPECT_EQ(Run({"--addr", "1", "voice", voice}).status, 0);
    EXPECT_EQ(Run({"--addr", "1", "fonts", font}).status, 0);
    EXPECT_EQ(State().voices.files.at(0).name, "abcdefghijklmnopqrstuvwx");
    EXPECT_EQ(State().fontIcons.files.at(0).name, "Dis_abcdefghijklmnop");
}

}  // namespace
}  // namespace clitest
