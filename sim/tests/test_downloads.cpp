// Voice, font/icon and upgrade files received block by block.
#include <gtest/gtest.h>

#include <random>

#include "sim/error_codes.h"
#include "sim_fixture.h"

using namespace simtest;
namespace err = vktm::sim::error;

namespace {

// Seeded, so every run sends the same bytes.
Bytes SomeFile(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<uint8_t>(rng());
    }
    return b;
}

// A 24-byte header: the name from byte 0, and when given, a little-endian length at bytes 20 to
// 23.
Bytes Header(const std::string& name, std::optional<uint32_t> length = std::nullopt) {
    Bytes h(24, 0);
    std::copy(name.begin(), name.end(), h.begin());
    if (length) {
        const Bytes le = LE32(*length);
        std::copy(le.begin(), le.end(), h.begin() + 20);
    }
    return h;
}

Frame Block(uint8_t code, uint32_t offset, const Bytes& data, size_t n) {
    Bytes d = LE32(offset);
    // The caller must keep offset + n within `data`; no bound is checked here.
    d.insert(d.end(), data.begin() + offset, data.begin() + offset + static_cast<long>(n));
    return Frame{code, d};
}

// Sends `data` in 124-byte blocks and a remainder, expecting each offset echoed.
void SendInBlocks(LineClient& client, uint8_t code, const Bytes& data) {
    // For 1044 bytes the offsets are 0, 124, …, 992, and the last block holds 1044 − 992 = 52
    // bytes.
    for (size_t offset = 0; offset < data.size(); offset += 124) {
        const size_t n = std::min<size_t>(124, data.size() - offset);
        const auto reply = client.Exchange(Block(code, static_cast<uint32_t>(offset), data, n));
        // Each block is answered with its own offset followed by 00.
        ASSERT_EQ(reply, (Frame{code, Concat(LE32(static_cast<uint32_t>(offset)), {0x00})}));
    }
}

}  // namespace

TEST(SimDownload, VoiceFilesArriveBlockByBlock) {
    ConverterLine sim;
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(1));
    const Bytes first = SomeFile(1044, 1);  // eight full blocks and 52 bytes
    const Bytes second = SomeFile(124, 2);
    ASSERT_EQ(c.Exchange({0x5E, {}}), (Frame{0x5E, {}}));
    ASSERT_EQ(c.Exchange({0x5C, Header("0001")}), (Frame{0x5C, {}}));
    SendInBlocks(c, 0x5D, first);
    // A block sent again after a lost echo changes nothing.
    ASSERT_EQ(c.Exchange(Block(0x5D, 124, first, 124)), (Frame{0x5D, Concat(LE32(124), {0x00})}));
    // Starting a second file closes the first; each keeps its own name and data.
    ASSERT_EQ(c.Exchange({0x5C, Header("0002")}), (Frame{0x5C, {}}));
    SendInBlocks(c, 0x5D, second);

    const auto voices = sim.State().voices;
    ASSERT_EQ(voices.files.size(), 2u);
    EXPECT_EQ(voices.files[0].name, "0001");
    EXPECT_EQ(voices.files[0].data, first);
    EXPECT_EQ(voices.files[0].blockOffsets,
              (std::vector<uint32_t>{0, 124, 248, 372, 496, 620, 744, 868, 992, 124}));
    EXPECT_EQ(voices.files[1].data, second);
}

TEST(SimDownload, FontFilesKeepToTheirAnnouncedLength) {
    ConverterLine sim;
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(1));
    const Bytes font = SomeFile(248, 3);
    ASSERT_EQ(c.Exchange({0x39, {}}), (Frame{0x39, {}}));
    ASSERT_EQ(c.Exchange({0x38, Header("Dis_font", 248)}), (Frame{0x38, {}}));
    SendInBlocks(c, 0x37, font);
    const auto fonts = sim.State().fontIcons;
    ASSERT_EQ(fonts.files.size(), 1u);
    EXPECT_EQ(fonts.files[0].name, "Dis_font");
    EXPECT_EQ(fonts.files[0].declaredLength, 248u);
    EXPECT_EQ(fonts.files[0].data, font);

    // One byte more than announced is refused.
    ASSERT_TRUE(c.SendFrame({0x37, Concat(LE32(248), {0x00})}));
    EXPECT_TRUE(c.Silent());
    EXPECT_EQ(c.Poll(1), (Frame{0x61, {0x01, err::kBadBlock, 0x37}}));
}

TEST(SimDownload, ABlockThatLeavesAHoleIsRefused) {
    ConverterLine sim;
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(1));
    const Bytes file = SomeFile(300, 4);
    ASSERT_EQ(c.Exchange({0x5C, Header("0003")}), (Frame{0x5C, {}}));
    // With nothing written yet, a block at offset 124 would leave bytes 0 to 123 empty.
    ASSERT_TRUE(c.SendFrame(Block(0x5D, 124, file, 124)));
    EXPECT_TRUE(c.Silent());
    EXPECT_EQ(c.Poll(1), (Frame{0x61, {0x01, err::kBadBlock, 0x5D}}));
    EXPECT_TRUE(sim.State().voices.files.at(0).data.empty());
}

TEST(SimDownload, AFinishedUpgradeIsInstalledAndTheTerminalRestartsSilently) {
    ConverterLine sim;
    sim.line->With(1,
                   [](Terminal& t) { t.State().restartDelay = std::chrono::milliseconds(1500); });
    auto& c = *sim.client;
    ASSERT_TRUE(c.Poll(1));
    const Bytes image = SomeFile(1000, 5);
    SendInBlocks(c, 0x3B, image);
    EXPECT_EQ(sim.State().upgrade.image, image);
    // The image is held but not installed until the finish command.
    EXPECT_TRUE(sim.State().upgrade.installed.empty());

    const auto finishSent = std::chrono::steady_clock::now();
    // These four bytes are the confirmation; FinishUpgradeBadConfirm shows that changing the last
    // one to 45 is refused.
    ASSERT_EQ(c.Exchange({0x3A, {0xAA, 0x55, 0xBB, 0x44}}), (Frame{0x3A, {}}));
    EXPECT_EQ(sim.State().upgrade.installed, image);
    EXPECT_EQ(sim.State().restarts, 1);

    // Deaf while restarting: neither frames nor address bytes get an answer until the
    // restart time has passed.
    const auto frameReply = c.Exchange({0x62, {}}, milliseconds(200));
    // A reply within this window is allowed only if 1500 ms had already passed since the finish.
    if (frameReply) {
        EXPECT_GE(std::chrono::steady_clock::now() - finishSent, std::chrono::milliseconds(1500));
    }
    std::optional<Frame> state;
    int unanswered = 0;
    const auto deadline = finishSent + std::chrono::seconds(10);
    // Polls every 200 ms for up to 10 seconds and counts the polls that got no answer.
    while (!state && std::chrono::steady_clock::now() < deadline) {
        state = c.Poll(1, milliseconds(200));
        unanswered += state ? 0 : 1;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - finishSent, std::chrono::milliseconds(1500));
    EXPECT_GE(unanswered, 1);
    // After the restart the state poll reports no error and no last request.
    EXPECT_EQ(state, (Frame{0x61, {0x01, 0x00, 0x00}})) << "back after the restart, error cleared";
    EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x03, 0x00}}));
}
