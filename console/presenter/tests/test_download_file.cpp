// Base names, start headers, the part of each kind of file that is sent, and the order of the
// voice file list.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "download_file.h"
#include "path_length_sort.h"

namespace {

TEST(FileBaseName, NameAfterTheLastSeparatorWithoutExtension) {
    // Both separators count, a dot in a directory name is ignored, and only the last extension is
    // removed.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/op/voice/0001.wav", "0001"},
        {"C:\\voice\\0001.wav", "0001"},
        {"Dis_font", "Dis_font"},
        {"/a.b/noext", "noext"},
        {"dir/a.b.wav", "a.b"},
        {"x/logo.jpeg", "logo"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(FileBaseName(path), name) << path;
}

TEST(Headers, NameZeroPaddedAndNeverCut) {
    const auto voice = VoiceHeader("0001");
    ASSERT_TRUE(voice);
    // The name starts the header at index 0 and the bytes after it are zero.
    EXPECT_EQ((*voice)[3], '1');
    EXPECT_EQ((*voice)[4], 0);
    EXPECT_TRUE(VoiceHeader(std::string(24, 'v')));
    // 24 characters fit, 25 make the header empty rather than cut the name.
    EXPECT_FALSE(VoiceHeader(std::string(25, 'v')));

    const auto font = FontIconHeader("Dis_a", 0x01020304);
    ASSERT_TRUE(font);
    // The font header puts its name first too, then zeros; the length sits little-endian in bytes
    // 20 to 23, and the name may have at most 20 characters.
    EXPECT_EQ((*font)[5], 0);
    EXPECT_EQ((*font)[20], 0x04);  // the length, little-endian
    EXPECT_EQ((*font)[23], 0x01);
    EXPECT_TRUE(FontIconHeader(std::string(20, 'f'), 1));
    EXPECT_FALSE(FontIconHeader(std::string(21, 'f'), 1));
}

TEST(Headers, NamesGoInGbkOrNotAtAll) {
    EXPECT_EQ(ToGbk("0001"), "0001");
    EXPECT_EQ(ToGbk("欢迎"), "\xBB\xB6\xD3\xAD");
    // An empty name converts to an empty string, unlike a failure, which gives no value.
    EXPECT_EQ(ToGbk(""), "");
    EXPECT_FALSE(ToGbk("a\U0001F600"));  // no GBK code
    EXPECT_FALSE(ToGbk("\xC7\xEB"));     // GBK bytes already: not UTF-8
}

class FileParts : public ::testing::Test {
  protected:
    // Each test gets its own directory from mkdtemp below, and the directory is removed with
    // everything in it.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Write(const std::vector<BYTE>& bytes) {
        const auto path = dir_ / ("f" + std::to_string(count_++));
        FILE* f = std::fopen(path.c_str(), "wb");
        // An empty file is created without calling fwrite.
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path.string();
    }
    static std::vector<BYTE> WithLE32(size_t size, size_t at, uint32_t value) {
        std::vector<BYTE> b(size, 0x11);
        PutLE32(b.data() + at, value);
        return b;
    }

    std::filesystem::path dir_ = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vktm-part-XXXXXX").string();
        return std::filesystem::path(mkdtemp(pattern.data()));
    }();
    int count_ = 0;
};

TEST_F(FileParts, EachKindSendsItsPart) {
    const FilePart wav = VoicePart(Write(WithLE32(1100, 40, 1000)));
    EXPECT_EQ(wav.fault, FilePart::Fault::None);
    EXPECT_EQ(wav.begin, 0u);
    // The value 1000 at offset 40 plus 44 gives 1044 bytes sent from the start; the 56 bytes
    // beyond are left out.
    EXPECT_EQ(wav.length, 1044u);

    const FilePart bmp = FontIconPart(Write(WithLE32(1078, 10, 62)), false);
    // The offset 62 at byte 10 starts the part there, and the rest, 1078 - 62 = 1016 bytes, is
    // sent.
    EXPECT_EQ(bmp.begin, 62u);
    EXPECT_EQ(bmp.length, 1016u);

    const FilePart whole = FontIconPart(Write(WithLE32(248, 10, 999)), true);
    // With the flag true the offset field (999) is ignored and the whole 248 bytes go.
    EXPECT_EQ(whole.begin, 0u);
    EXPECT_EQ(whole.length, 248u);

    const FilePart image = UpgradePart(Write(std::vector<BYTE>(100, 7)));
    EXPECT_EQ(image.length, 100u);
    EXPECT_EQ(image.Data().size(), 100u);
}

TEST_F(FileParts, FilesThatCannotGoSayWhy) {
    using F = FilePart::Fault;
    // 1043 bytes are one short of the 1044 that 1000 at offset 40 needs; 13 bytes cannot hold an
    // offset at bytes 10 to 13; an offset of 101 lies beyond a 100-byte file.
    const std::pair<FilePart, F> cases[] = {
        {VoicePart((dir_ / "missing").string()), F::Unreadable},
        {VoicePart(dir_.string()), F::Unreadable},  // a directory
        {VoicePart(Write(WithLE32(1043, 40, 1000))), F::BadLength},
        {VoicePart(Write(WithLE32(44, 40, 0xFFFFFFFF))), F::BadLength},
        {VoicePart(Write(std::vector<BYTE>(43))), F::BadLength},
        {FontIconPart(Write(WithLE32(100, 10, 101)), false), F::BadLength},
        {FontIconPart(Write(std::vector<BYTE>(13)), false), F::BadLength},
        {UpgradePart(Write({})), F::BadLength},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].first.fault, cases[i].second) << "case " << i;
        // Whatever the fault, a refused part yields no data.
        EXPECT_TRUE(cases[i].first.Data().empty()) << "case " << i;
    }
}

TEST(SortByPathLength, LongestFirst) {
    std::vector<std::string> paths{"/v/a.wav", "/v/bb.wav", "/v/ccc.wav"};
    SortByPathLength(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"/v/ccc.wav", "/v/bb.wav", "/v/a.wav"}));
}

TEST(SortByPathLength, EqualLengthsInThePartitionsOrder) {
    // The pivot moves behind its equals here: the order is the partition's, not a stable one.
    std::vector<std::string> paths{"b1", "b2", "ccc"};
    SortByPathLength(paths);
    EXPECT_EQ(paths, (std::vector<std::string>{"ccc", "b2", "b1"}));

    // Mixed lengths are checked only for a non-increasing order, since equal lengths keep no fixed
    // order.
    std::vector<std::string> mixed{"dd", "a", "eee", "ff", "g", "hhhh"};
    SortByPathLength(mixed);
    for (size_t i = 1; i < mixed.size(); ++i)
        EXPECT_GE(mixed[i - 1].size(), mixed[i].size());
}

}  // namespace
