// The writer of collected records keeps a file in whole rows: a file whose last line was cut
// short gets a line break before the first row, a row the disk refuses half way is cut back
// to the last whole one, and the next run appends as if nothing had happened.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "file_size_limit.h"
#include "record_file_writer.h"
#include "test_support.h"

namespace {

using testsupport::FileSizeLimit;
using testsupport::ScratchFolder;

const std::string kHead = "line,addr,serial\r\n";
const std::string kRow = "east,1,0101,with enough text to be cut half way\r\n";
const std::string kNext = "east,1,0102,with enough text to be cut half way\r\n";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The failure's text; empty for none.
std::string Why(const std::optional<RecordFileFailure>& failure) {
    return failure ? failure->text : std::string();
}

std::string Put(ScratchFolder& scratch, const std::string& name, const std::string& bytes) {
    return scratch.Write(name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

TEST(RecordFileWriter, StartsItsRowsOnALineOfTheirOwn) {
    const struct {
        const char* name;
        std::optional<std::string> before;  // none: no file yet
        std::string after;                  // once two rows went in
    } cases[] = {
        {"no file", std::nullopt, kHead + kRow + kNext},
        {"an empty file", "", kHead + kRow + kNext},
        {"half a line", kHead + "west,2,00", kHead + "west,2,00\r\n" + kRow + kNext},
        {"a carriage return", kHead + "west,2\r", kHead + "west,2\r\n" + kRow + kNext},
        {"a whole line", kHead + "west,2\r\n", kHead + "west,2\r\n" + kRow + kNext},
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            c.before ? Put(scratch, c.name, *c.before) : (scratch.Path() / c.name).string();
        RecordFileWriter writer("\r\n");
        ASSERT_EQ(Why(writer.Open(path)), "");
        EXPECT_EQ(Why(writer.Write(kRow, kHead)), "");
        EXPECT_EQ(Why(writer.Write(kNext, kHead)), "");
        EXPECT_EQ(Why(writer.Sync()), "");
        EXPECT_EQ(Why(writer.Close()), "");
        EXPECT_EQ(ReadAll(path), c.after);
    }
}

// The limit ends the file inside the row; the file is left as it was, the failure says why,
// and the next run (a new writer) or the same one (a stream that does not append, as standard
// output redirected to a file) adds the row whole.
TEST(RecordFileWriter, ARowTheDiskRefusesHalfWayIsCutBackAndTheNextRunAppendsWholeRows) {
    const struct {
        const char* name;
        std::string before;
        std::string added;  // before the row, once it goes in
        bool appends;
    } cases[] = {
        {"after whole rows", kHead + kRow, "", true},
        {"after half a line", kHead + "west,2,00", "\r\n", true},
        {"an empty file", "", kHead, true},
        {"not appending", kHead + kRow, "", false},
    };
    ScratchFolder scratch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Put(scratch, c.name, c.before);
        RecordFileWriter writer("\r\n");
        int fd = -1;
        if (c.appends) {
            ASSERT_EQ(Why(writer.Open(path)), "");
        } else {
            fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(lseek(fd, 0, SEEK_END), static_cast<off_t>(c.before.size()));
            writer.Use(fd);
        }
        {
            const FileSizeLimit limit(c.before.size() + c.added.size() + kNext.size() / 2);
            ASSERT_TRUE(limit.Set());
            const auto failure = writer.Write(kNext, kHead);
            ASSERT_NE(failure, std::nullopt);
            EXPECT_EQ(failure->error, EFBIG);
            EXPECT_EQ(failure->text, std::string("无法写入文件：") + std::strerror(EFBIG));
            EXPECT_EQ(failure->cutError, 0);
        }
        EXPECT_EQ(ReadAll(path), c.before);
        if (c.appends) {
            EXPECT_EQ(Why(writer.Close()), "");
            RecordFileWriter next("\r\n");
            ASSERT_EQ(Why(next.Open(path)), "");
            EXPECT_EQ(Why(next.Write(kNext, kHead)), "");
        } else {
            EXPECT_EQ(Why(writer.Write(kNext, kHead)), "");
            close(fd);
        }
        EXPECT_EQ(ReadAll(path), c.before + c.added + kNext);
    }
}

// A device that takes nothing: there is nothing to cut back, and the reason is the device's.
TEST(RecordFileWriter, AFullDeviceRefusesTheFirstRow) {
    RecordFileWriter writer;
    ASSERT_EQ(Why(writer.Open("/dev/full")), "");
    const auto failure = writer.Write(kRow, kHead);
    ASSERT_NE(failure, std::nullopt);
    EXPECT_EQ(failure->error, ENOSPC);
    EXPECT_EQ(failure->text, std::string("无法写入文件：") + std::strerror(ENOSPC));
    EXPECT_EQ(Why(writer.Sync()), "");
}

TEST(RecordFileWriter, AFileThatCannotBeOpenedSaysWhy) {
    ScratchFolder scratch;
    RecordFileWriter writer;
    const auto failure = writer.Open(scratch.Path().string());
    ASSERT_NE(failure, std::nullopt);
    EXPECT_EQ(failure->error, EISDIR);
    EXPECT_EQ(failure->text, std::string("无法打开文件：") + std::strerror(EISDIR));
    EXPECT_NE(writer.Write(kRow), std::nullopt);
}

}  // namespace
