// Gathering a reply frame off the line: how much is read, and that a length byte the buffer
// cannot hold never makes it write past its end.
#include "frame_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace trelkon {
namespace {

using Bytes = std::vector<uint8_t>;

// The expected results: whether the frame completed, how many bytes went into the buffer, and how
// many line bytes were left unread.
struct ReadCase {
    const char* name;
    Bytes line;       // everything the line holds
    size_t capacity;  // of the frame buffer
    bool complete;
    size_t bytes;      // of the frame read
    size_t left_over;  // line bytes left unread
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

// Code 0x66, then the given length, then length + 1 filler bytes, so the data and a checksum slot
// are present. The filler checksum is not valid, yet the longest case still completes, so the
// reader does not check it.
Bytes Reply(uint8_t length) {
    Bytes reply{0x66, length};
    reply.resize(size_t{length} + 3, 0x5A);
    return reply;
}

class ReplyFrame : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReplyFrame, IsReadWholeOrLeftAfterItsHeader) {
    const ReadCase& c = GetParam();
    std::deque<uint8_t> line(c.line.begin(), c.line.end());
    // Gives exactly n bytes, or takes none and fails, as a receive that times out would.
    const ReceiveBytes receive = [&](uint8_t* into, size_t n) {
        if (line.size() < n)
            return false;
        std::copy_n(line.begin(), n, into);
        line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(n));
        return true;
    };
    constexpr uint8_t kGuard = 0xEE;
    // Sixteen guard bytes past the capacity catch any write beyond it.
    Bytes buffer(c.capacity + 16, kGuard);
    const FrameRead read = ReadReplyFrame(buffer.data(), c.capacity, receive);
    EXPECT_EQ(read.complete, c.complete);
    EXPECT_EQ(read.bytes, c.bytes);
    EXPECT_EQ(line.size(), c.left_over);
    EXPECT_TRUE(std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(c.capacity), buffer.end(),
                            [](uint8_t b) { return b == kGuard; }));
    if (c.complete) {
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.bytes)),
                  Bytes(c.line.begin(), c.line.begin() + static_cast<std::ptrdiff_t>(c.bytes)));
    }
}

// The reader asks for three bytes first, then for the rest of the data. Length 60 fits, while 61,
// or a frame beyond the capacity, stops after three bytes. A capacity below 3 reads nothing, and a
// short line fails the read it cannot fill.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFrame,
    ::testing::Values(ReadCase{"no_data", {0x61, 0x00, 0x9E, 0x01}, 64, true, 3, 1},
                      ReadCase{"longest", Reply(60), 63, true, 63, 0},
                      ReadCase{"beyond_the_longest", Reply(61), 150, false, 3, 61},
                      ReadCase{"more_than_the_buffer_holds", Reply(20), 22, false, 3, 20},
                      ReadCase{"buffer_below_a_header", Reply(0), 2, false, 0, 3},
                      ReadCase{"header_cut_short", {0x66, 0x02}, 64, false, 0, 2},
                      ReadCase{"data_cut_short", {0x66, 0x03, 0x01, 0x02}, 64, false, 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trelkon
