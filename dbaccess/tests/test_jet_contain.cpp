// Damaged and hostile Jet files against the real reader process: every one ends in a DbError
// with one clear line, and this process lives on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "backend.h"
#include "dbaccess/interfaces.h"
#include "jet_contain.h"
#include "jet_reader.h"
#include "jet_test_support.h"
#include "jet_wire.h"
#include "runtime/com.h"

namespace {

namespace fs = std::filesystem;
using dbaccess::DbError;
using Bytes = std::vector<unsigned char>;

// Passed to OpenJet for every file these tests write.
constexpr const char* kPassword = "plinthaven";
// The one statement every damaged file is put through; the COM test below runs the same text, so
// both paths read the same table.
constexpr const char* kImport = "SELECT * FROM Table_Log WHERE ADDDATA = 257 AND RESULT = TRUE";
// Shared opening of the damaged-log descriptions; cases append their own reason, and the tests
// search for the joined string or compare against it.
const std::string kDamaged = "操作日志文件已损坏，无法读取（";

// Where oplog-basic.mdb keeps Table_Log: its definition page and its one data page.
constexpr std::size_t kPage = 4096;
// Page 24 of 4096-byte pages, so the definition starts at byte 98304; the data page below is page
// 26, at byte 106496.
constexpr std::size_t kTableLogDefinition = 24 * kPage;
constexpr std::size_t kTableLogData = 26 * kPage;
// A byte inside the definition page; overwriting it with 0x05 is the damage the reader-crash case
// and the COM test both use.
constexpr std::size_t kUsageMapPointer = kTableLogDefinition + 0x37;
// Column n's type byte sits at kColumnTypes + n * 25, so the memo case writes at kColumnTypes +
// 100 for column 4.
constexpr std::size_t kColumnTypes = kTableLogDefinition + 0x3F;  // 25 bytes per column
constexpr unsigned char kMemoType = 12;

// Reads the whole fixture into memory, so each case damages its own copy and the fixture file
// itself stays untouched.
Bytes Fixture() {
    std::ifstream in(jettest::Fixture("oplog-basic.mdb"), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

using jettest::ErrorOf;

// Checks only that the text is non-empty and holds no newline; what the text says is checked by
// the callers.
void ExpectOneClearLine(const std::string& description) {
    EXPECT_FALSE(description.empty());
    EXPECT_EQ(description.find('\n'), std::string::npos) << description;
}

// Each test gets its own temporary folder, named after the process id and the test, and TearDown
// removes it with everything inside.
class JetFiles : public ::testing::Test {
  protected:
    void TearDown() override { fs::remove_all(dir_); }
    // Always the same name and truncating, so a second write in one test replaces the first file;
    // the returned path is what the reader is given.
    std::string Write(const Bytes& bytes) {
        auto path = dir_ / "oplog.mdb";
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    // Opens with the password and runs the import query; the optional is empty when that succeeds
    // and otherwise holds the error description ErrorOf captures.
    std::optional<std::string> Import(const std::string& path) {
        return ErrorOf([&] { dbaccess::OpenJet(path, kPassword)->Query(kImport, adCmdText, {}); });
    }
    // Initialised when the fixture object is constructed, which is while gtest's current test info
    // is set; the pid keeps parallel runs of the binary apart.
    fs::path dir_ = [] {
        auto dir = fs::temp_directory_path() /
                   ("jet-contain-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
        return dir;
    }();
};

// Either damage or growTo may do nothing: a case can rely on damage alone, on growTo alone, or on
// both.
struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    std::string error;  // part of the description
    // Zero leaves the written file at its size; any other value resizes the file on disk after it
    // is written.
    std::uintmax_t growTo = 0;
};

// Lets gtest print a failing case by its name instead of dumping the std::function.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class JetDamage : public JetFiles, public ::testing::WithParamInterface<DamageCase> {};

// Order matters: damage the bytes, write them, optionally grow the file on disk, and only then
// import.
TEST_P(JetDamage, EndsInOneClearLine) {
    const auto& c = GetParam();
    Bytes bytes = Fixture();
    c.damage(bytes);
    auto path = Write(bytes);
    // Growing on disk pads with zero bytes, so the oversized case never builds a vector larger
    // than the size bound in memory.
    if (c.growTo)
        fs::resize_file(path, c.growTo);
    auto error = Import(path);
    ASSERT_TRUE(error) << "the damaged file was read";
    ExpectOneClearLine(*error);
    EXPECT_NE(error->find(c.error), std::string::npos) << *error;
}

// Keeps only the first size bytes of the fixture.
auto Truncate(std::size_t size) {
    return [size](Bytes& b) { b.resize(size); };
}

INSTANTIATE_TEST_SUITE_P(
    Files, JetDamage,
    ::testing::Values(
        // libmdb dies with SIGSEGV on this one (an AddressSanitizer build exits instead).
        DamageCase{"UsageMapAimedAtAnEmptyRow", [](Bytes& b) { b[kUsageMapPointer] = 0x05; },
                   kDamaged + "读取进程异常"},
        DamageCase{"HugeMemoLength",
                   [](Bytes& b) { b[kColumnTypes + 4 * 25] = kMemoType; },  // str3: "20.50"
                   "is longer than the file"},
        DamageCase{"TruncatedInTheHeader", Truncate(100), "is not a Jet 4 database file"},
        DamageCase{"TruncatedAfterTheHeaderPage", Truncate(kPage), "cannot read"},
        DamageCase{"TruncatedInTheTableDefinition", Truncate(kTableLogDefinition + 100),
                   kDamaged + "文件不完整"},
        DamageCase{"TruncatedBeforeTheRows", Truncate(kTableLogData), "should hold 5 rows"},
        DamageCase{"OverTheSizeBound", [](Bytes&) {}, kDamaged + "文件过大",
                   dbaccess::jet::kMaxFileBytes + kPage},
        DamageCase{"NotJetAtAll", [](Bytes& b) { b.assign(kPage * 4, 'x'); },
                   "is not a Jet 4 database file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Changes anywhere in the data page: libmdb may read values that are wrong but well-formed, so
// either rows come back or the description is one clear line.
TEST_F(JetFiles, SeededChangesInTheDataPageEndInRowsOrOneClearLine) {
    // Twelve fixed seeds keep every run reproducible, and SCOPED_TRACE names the seed of any
    // failure.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        Bytes bytes = Fixture();
        std::mt19937 random(seed);
        // The bounds are inclusive, so positions cover exactly the 4096 bytes of the data page and
        // nothing else.
        std::uniform_int_distribution<std::size_t> at(kTableLogData, kTableLogData + kPage - 1);
        for (int i = 0; i < 8; ++i)
            bytes[at(random)] = static_cast<unsigned char>(random());
        auto error = Import(Write(bytes));
        // Rows coming back is also accepted, so only a description that is empty or has more than
        // one line fails.
        if (error)
            ExpectOneClearLine(*error);
    }
}

// The import's own path: a failed Recordset Open carries the line as its error information.
TEST_F(JetFiles, JetComponentsReportADamagedLog) {
    Bytes bytes = Fixture();
    // The same damage as the first case, this time reached through the Connection and Recordset
    // objects.
    bytes[kUsageMapPointer] = 0x05;
    auto path = Write(bytes);
    // COM must be initialised before the objects are created; the inner block releases them before
    // CoUninitialize.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    {
        auto connection = ComPtr<IConnection>::Create(CLSID_Connection);
        // The password here has to equal kPassword for the file to open.
        std::string text = "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path +
                           ";Jet OLEDB:Database Password=plinthaven";
        connection.Call(&IConnection::Open, _bstr_t(text).get(), nullptr, nullptr);
        auto recordset = ComPtr<IRecordset>::Create(CLSID_Recordset);
        // Open must fail and leave error information behind for GetErrorInfo to pick up.
        EXPECT_TRUE(FAILED(
            recordset->Open(_bstr_t(kImport).get(), connection.get(), adCmdUnknown, 0u, nullptr)));
        IErrorInfo* info = nullptr;
        ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
        _bstr_t description;
        info->GetDescription(description.Receive());
        info->Release();
        // rfind with position 0 matches only at the start, so this checks the description begins
        // with the reader-failure text.
        EXPECT_EQ(description.utf8().rfind(kDamaged + "读取进程异常", 0), 0u) << description.utf8();
    }
    CoUninitialize();
}

// The runner against small shell scripts standing in for a reader gone wrong.
struct RunCase {
    const char* name;
    // sh runs the script text as its command, so each case is a one-line shell program.
    std::string script;  // run by sh with the file on 3 and the socket on 4
    std::string reply;   // what comes back when it succeeds
    std::string error;   // part of the description when it fails
    // Default limits unless a case needs a short deadline or a small reply bound.
    dbaccess::jet::ReaderLimits limits = {};
};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

class JetReaderRun : public JetFiles, public ::testing::WithParamInterface<RunCase> {};

TEST_P(JetReaderRun, ReturnsTheReplyOrNamesTheReason) {
    const auto& c = GetParam();
    // The file holds "file" and the request is "q", so a reader that forwards both answers
    // "fileq".
    auto path = Write(Bytes{'f', 'i', 'l', 'e'});
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const Bytes request{'q'};
    std::vector<unsigned char> reply;
    // reply is assigned only when RunReader returns, so failing cases leave it empty.
    auto error = ErrorOf([&] {
        reply = dbaccess::jet::RunReader({"/bin/sh", "-c", c.script}, fd, request, c.limits);
    });
    ::close(fd);
    // An empty expected error marks a case that must succeed, and then the reply must match
    // exactly.
    if (c.error.empty()) {
        ASSERT_FALSE(error) << *error;
        EXPECT_EQ(std::string(reply.begin(), reply.end()), c.reply);
    } else {
        ASSERT_TRUE(error) << std::string(reply.begin(), reply.end());
        ExpectOneClearLine(*error);
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
}

// The sanitizer cannot run under an address-space limit, so the reader gets none there.
#if defined(__SANITIZE_ADDRESS__)
const std::string kAddressLimit = "unlimited";
#else
// ulimit -v reports kilobytes, so the byte limit is divided by 1024 to match what the script
// prints.
const std::string kAddressLimit = std::to_string(dbaccess::jet::kReaderAddressSpace / 1024);
#endif

// Sets only the deadline and the reply bound; every other limit keeps its default.
dbaccess::jet::ReaderLimits Limits(long deadlineMs, std::size_t replyBytes) {
    dbaccess::jet::ReaderLimits l;
    l.deadline = std::chrono::milliseconds(deadlineMs);
    l.replyBytes = replyBytes;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Readers, JetReaderRun,
    ::testing::Values(
        RunCase{"GetsTheCheckedFileAndTheRequest", "cat <&3 >&4; cat <&4 >&4", "fileq", ""},
        RunCase{"RunsUnderTheLimits",
                "printf '%s %s %s %s' $(ulimit -Hc) $(ulimit -Hf) $(ulimit -t) $(ulimit -Hv) >&4",
                "0 0 10 " + kAddressLimit, ""},
        RunCase{"KilledByASignal", "kill -SEGV $$", "", kDamaged + "读取进程异常终止：信号 11）。"},
        RunCase{"OverTheProcessorTime", "kill -XCPU $$", "", kDamaged + "读取进程超出处理时间限制"},
        RunCase{"ExitsWithAFailure", "exit 3", "", kDamaged + "读取进程异常退出：状态 3）。"},
        RunCase{"NeverAnswers", "exec sleep 60", "", kDamaged + "读取超时）。", Limits(300, 1024)},
        RunCase{"AnswersButNeverEnds", "echo x >&4; exec sleep 60 4>&-", "", kDamaged + "读取超时",
                Limits(300, 1024)},
        RunCase{"SaysTooMuch", "head -c 5000 /dev/zero >&4", "", kDamaged + "读取结果过大",
                Limits(10'000, 4096)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JetFiles, AMissingReaderIsNamed) {
    // No such program: fd 0, an empty request and the default limits, and the description must
    // name the missing path exactly.
    auto error = ErrorOf([] { dbaccess::jet::RunReader({"/nonexistent/reader"}, 0, {}); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "无法读取操作日志文件（找不到读取程序 /nonexistent/reader）。");
}

// The decoder's bounds and framing; the fuzz target covers survival on any bytes.
TEST(JetReply, RefusesWhatBreaksTheFormatOrALimit) {
    // A well-formed reply: two names and two identical rows of an I4 and a text, collected part by
    // part into good.
    Bytes good;
    dbaccess::jet::ReplyWriter writer(
        [&](auto part) { good.insert(good.end(), part.begin(), part.end()); });
    writer.Names({"A", "B"});
    std::vector<_variant_t> row{_variant_t::Of(VT_I4, 7), _variant_t::Text("七")};
    writer.Row(row);
    writer.Row(row);
    writer.End();
    // Decodes with the default limits; the text comes back as a BSTR holding the same UTF-8.
    auto result = dbaccess::jet::DecodeReply(good);
    ASSERT_EQ(result.rows.size(), 2u);
    EXPECT_EQ(result.rows[1][1].vt, VT_BSTR);
    EXPECT_EQ(Utf8FromBstr(result.rows[1][1].bstrVal), "七");

    struct Case {
        Bytes bytes;
        dbaccess::jet::ReplyLimits limits;
        std::string error;
    };
    const std::string malformed = kDamaged + "读取进程的回复无法识别）。";
    const std::string tooLarge = kDamaged + "读取结果过大）。";
    Bytes extra = good;
    extra.push_back('Z');
    Bytes wrongCount = good;
    // Sets the byte eight from the end to 3; the decoder must see the reply no longer agrees with
    // itself and refuse it as malformed.
    wrongCount[wrongCount.size() - 8] = 3;
    // oneRow allows fewer rows than good holds, and shortFields allows fewer bytes than its text
    // field needs; both must fail as too large, not as malformed.
    dbaccess::jet::ReplyLimits oneRow, shortFields;
    oneRow.rows = 1;
    shortFields.fieldBytes = 1;  // "七" is two UTF-16 bytes
    // In order: last byte dropped, first byte dropped, one byte appended, the altered byte, each
    // of the two limits, and empty input.
    const std::vector<Case> cases = {
        {Bytes(good.begin(), good.end() - 1), {}, malformed},
        {Bytes(good.begin() + 1, good.end()), {}, malformed},
        {extra, {}, malformed},
        {wrongCount, {}, malformed},
        {good, oneRow, tooLarge},
        {good, shortFields, tooLarge},
        {{}, {}, malformed},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        // The whole description is compared, not just a part of it.
        auto error = ErrorOf([&] { dbaccess::jet::DecodeReply(cases[i].bytes, cases[i].limits); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, cases[i].error);
    }
}

}  // namespace
