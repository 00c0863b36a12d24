// The outbox and the refused file: whole lines, a drain that loses nothing when it is killed
// or when records are appended meanwhile, and one drain at a time. The database is a fake with
// a unique key: one file per record, made exclusively.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "error_trade_line_text.h"
#include "file_size_limit.h"
#include "outbox_drain.h"
#include "state_files.h"
#include "test_support.h"
#include "trade_outbox.h"

namespace {

namespace fs = std::filesystem;

constexpr BYTE kRefusedType = 0xEE;  // the fake database refuses records of this type

ErrorTradeRecord Numbered(uint32_t n) {
    ErrorTradeRecord r{};
    r[0] = n % 7 == 3 ? kRefusedType : 0x01;
    for (int i = 0; i < 4; ++i)
        r[1 + i] = static_cast<BYTE>(n >> (24 - 8 * i));
    r[5] = static_cast<BYTE>(1 + n % 4);
    return r;
}

// An outcome of the fake database, its reason in `text`.
BookingOutcome Outcome(BookingOutcome::Kind kind, std::string text = {}) {
    using Reason = BookingOutcome::Reason;
    const Reason reason = kind == BookingOutcome::Kind::Refused          ? Reason::NoAccount
                          : kind == BookingOutcome::Kind::DatabaseFailed ? Reason::ConnectionLost
                                                                         : Reason::None;
    return {kind, reason, BookingOutcome::Step::Store, std::move(text)};
}
using Ends = BookingOutcome::Kind;

uint32_t NumberOf(const ErrorTradeRecord& r) {
    return uint32_t{r[1]} << 24 | uint32_t{r[2]} << 16 | uint32_t{r[3]} << 8 | r[4];
}

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Books into `folder`: one file per record made with O_EXCL, so a second booking of a record
// is "already booked" as the card database's unique key makes it. `pause` slows each booking
// so that a kill lands inside the drain.
BookKeptRecord FakeBooks(const fs::path& folder, std::chrono::microseconds pause = {}) {
    return [folder, pause](const ErrorTradeRecord& r, const std::optional<LineLookup>&) {
        if (pause.count() > 0)
            std::this_thread::sleep_for(pause);
        if (r[0] == kRefusedType)
            return Outcome(Ends::Refused, "未找到对应的设备号：终端 " + std::to_string(r[5]));
        const fs::path key = folder / std::to_string(NumberOf(r));
        const int fd = open(key.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST)
            return Outcome(Ends::AlreadyBooked);
        if (fd < 0)
            return Outcome(Ends::DatabaseFailed, std::strerror(errno));
        close(fd);
        return Outcome(Ends::Booked);
    };
}

std::set<uint32_t> Booked(const fs::path& folder) {
    std::set<uint32_t> numbers;
    for (const auto& entry : fs::directory_iterator(folder))
        numbers.insert(static_cast<uint32_t>(std::stoul(entry.path().filename().string())));
    return numbers;
}

// The records of an error-trade file, each as often as it is there.
std::multiset<uint32_t> RecordsIn(const fs::path& path) {
    std::multiset<uint32_t> numbers;
    std::istringstream in(Text(path));
    for (std::string line; std::getline(in, line);) {
        const auto r = ParseErrorTradeLine(line);
        EXPECT_TRUE(r.has_value()) << line;
        if (r)
            numbers.insert(NumberOf(*r));
    }
    return numbers;
}

class Outbox : public ::testing::Test {
  protected:
    testsupport::ScratchFolder scratch_;  // before the files in it
    fs::path Dir() { return scratch_.Path(); }
    fs::path Books() {
        fs::create_directories(Dir() / "books");
        return Dir() / "books";
    }
    TradeOutbox outbox_{(scratch_.Path() / "outbox.txt").string()};
    TradeOutbox refused_{(scratch_.Path() / "refused.txt").string()};
};

TEST_F(Outbox, AppendsWholeLinesTheUserAloneReads) {
    // A line cut short by a crash elsewhere stays on its own line.
    { std::ofstream(outbox_.Path(), std::ios::binary) << "0001: 01 02"; }
    chmod(outbox_.Path().c_str(), 0600);
    ASSERT_FALSE(outbox_.Append(Numbered(1), "数据库无法连接"));
    const auto again = refused_.Append(Numbered(2), "x");
    ASSERT_FALSE(again) << again->text;
    struct stat st {};
    ASSERT_EQ(stat(refused_.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Text(outbox_.Path()),
              "0001: 01 02\n" + ErrorTradeLineText(Numbered(1), "数据库无法连接") + "\n");

    // A file that cannot take the line holds what it held.
    const std::string before = Text(outbox_.Path());
    {
        testsupport::FileSizeLimit limit(before.size() + 20);
        ASSERT_TRUE(limit.Set());
        const auto failure = outbox_.Append(Numbered(3), "x");
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->error, EFBIG);
    }
    EXPECT_EQ(Text(outbox_.Path()), before);
}

// Each outcome of the database, in a row: booked and already booked leave the outbox, refused
// moves to the refused file with its reason, and after the first failure of the database
// nothing more is asked and the rest stays, in order. Each booking gets its line's lookup
// values, and a line keeps them wherever it goes.
TEST_F(Outbox, DrainSendsEachRecordWhereItsOutcomeSays) {
    const std::vector<BookingOutcome> outcomes = {
        Outcome(Ends::Booked),
        Outcome(Ends::AlreadyBooked),
        Outcome(Ends::Refused, "帐户不存在: 卡号 100044"),
        Outcome(Ends::Booked),
        Outcome(Ends::DatabaseFailed, "[08S01] 连接已断开"),
        Outcome(Ends::Booked),  // never asked
    };
    // Every other line carries its lookup values, as a line of collection writes them.
    const auto lookupOf = [](uint32_t i) {
        return i % 2 == 0 ? std::optional(LineLookup{1000 + static_cast<int>(i), 3}) : std::nullopt;
    };
    for (uint32_t i = 0; i < outcomes.size(); ++i)
        ASSERT_FALSE(outbox_.Append(Numbered(10 + i), "数据库无法连接", lookupOf(i)));
    { std::ofstream(outbox_.Path(), std::ios::app) << "not a record\n"; }
    std::vector<uint32_t> asked;
    std::vector<std::optional<LineLookup>> lookups, expectedLookups;
    std::vector<std::string> said;
    DrainOptions options;
    options.say = [&](const std::string& line) { said.push_back(line); };
    options.rewriteEvery = 2;
    const DrainResult result = DrainOutbox(
        outbox_, refused_,
        [&](const ErrorTradeRecord& r, const std::optional<LineLookup>& lookup) {
            asked.push_back(NumberOf(r));
            lookups.push_back(lookup);
            return outcomes.at(NumberOf(r) - 10);
        },
        options);
    EXPECT_FALSE(result.failure);
    EXPECT_EQ(asked, (std::vector<uint32_t>{10, 11, 12, 13, 14}));
    for (uint32_t i = 0; i < 5; ++i)
        expectedLookups.push_back(lookupOf(i));
    EXPECT_EQ(lookups, expectedLookups);
    EXPECT_EQ(result.counts.booked, 2);
    EXPECT_EQ(result.counts.alreadyBooked, 1);
    EXPECT_EQ(result.counts.refused, 1);
    EXPECT_EQ(result.counts.kept, 3);
    EXPECT_EQ(result.counts.unreadable, 1);
    EXPECT_EQ(result.databaseFailure, "[08S01] 连接已断开");
    EXPECT_EQ(said.size(), 1u);
    EXPECT_EQ(Text(outbox_.Path()),
              ErrorTradeLineText(Numbered(14), "数据库无法连接", lookupOf(4)) + "\n" +
                  ErrorTradeLineText(Numbered(15), "数据库无法连接") + "\nnot a record\n");
    EXPECT_EQ(Text(refused_.Path()),
              ErrorTradeLineText(Numbered(12), "帐户不存在: 卡号 100044", lookupOf(2)) + "\n");
}

// Records appended by another process while a drain books are all booked in the end: none is
// lost in a file the drain replaced.
TEST_F(Outbox, AppendsDuringADrainAreKept) {
    const fs::path books = Books();
    constexpr uint32_t kFirst = 100, kAppended = 150;
    for (uint32_t i = 0; i < kFirst; ++i)
        ASSERT_FALSE(outbox_.Append(Numbered(i), "x"));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (uint32_t i = kFirst; i < kFirst + kAppended; ++i)
            if (outbox_.Append(Numbered(i), "x"))
                _exit(1);
        _exit(0);
    }
    DrainOptions options;
    options.rewriteEvery = 3;
    for (int round = 0; round < 20; ++round)
        DrainOutbox(outbox_, refused_, FakeBooks(books, std::chrono::microseconds(300)), options);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
    const DrainResult last = DrainOutbox(outbox_, refused_, FakeBooks(books), options);
    EXPECT_EQ(last.counts.kept, 0);

    std::set<uint32_t> booked = Booked(books);
    for (uint32_t n : RecordsIn(refused_.Path()))
        booked.insert(n);
    EXPECT_EQ(booked.size(), size_t{kFirst + kAppended});
    EXPECT_EQ(Text(outbox_.Path()), "");
}

// While one drain holds the outbox another does not book: it says so, after its bounded wait.
TEST_F(Outbox, OneDrainAtATime) {
    ASSERT_FALSE(outbox_.Append(Numbered(1), "x"));
    int go[2], started[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(started), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(go[1]);
        close(started[0]);
        DrainOutbox(outbox_, refused_,
                    [&](const ErrorTradeRecord&, const std::optional<LineLookup>&) {
                        char c = 0;
                        [[maybe_unused]] ssize_t n = write(started[1], "s", 1);
                        n = read(go[0], &c, 1);  // holds the drain until the test closes its end
                        return Outcome(Ends::DatabaseFailed, "stopped");
                    });
        _exit(0);
    }
    close(go[0]);
    close(started[1]);
    // Lets the first drain end however this test ends.
    struct Release {
        int fd;
        pid_t child;
        ~Release() {
            close(fd);
            waitpid(child, nullptr, 0);
        }
    };
    std::optional<Release> release;
    release.emplace(go[1], child);
    char c = 0;
    ASSERT_EQ(read(started[0], &c, 1), 1);
    close(started[0]);
    int asked = 0;
    const auto count = [&](const ErrorTradeRecord&, const std::optional<LineLookup>&) {
        ++asked;
        return Outcome(Ends::Booked);
    };
    DrainOptions options;
    options.lockWait = std::chrono::milliseconds(50);
    const DrainResult second = DrainOutbox(outbox_, refused_, count, options);
    EXPECT_TRUE(second.lockInUse);
    ASSERT_TRUE(second.failure.has_value());
    EXPECT_NE(second.failure->text.find("另一个进程正在入库"), std::string::npos);
    EXPECT_EQ(asked, 0);

    release.reset();
    const DrainResult after = DrainOutbox(outbox_, refused_, count, options);
    EXPECT_FALSE(after.lockInUse);
    EXPECT_EQ(after.counts.booked, 1);
}

// A drain killed at any moment, again and again with records coming in between, then one run
// to the end: every record is booked once or in the refused file, and the outbox is empty.
TEST_F(Outbox, KilledDrainsLoseNothingAndBookNothingTwice) {
    const fs::path books = Books();
    std::mt19937 random(38);
    std::uniform_int_distribution<int> delayUs(0, 30'000);
    uint32_t appended = 0;
    int killedInside = 0;
    for (int round = 0; round < 60; ++round) {
        for (int i = 0; i < 12; ++i)
            ASSERT_FALSE(outbox_.Append(Numbered(appended++), "数据库无法连接"));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DrainOptions options;
            options.rewriteEvery = 1 + round % 5;
            DrainOutbox(outbox_, refused_, FakeBooks(books, std::chrono::microseconds(500)),
                        options);
            _exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        killedInside += WIFSIGNALED(status) ? 1 : 0;
    }
    const DrainResult clean = DrainOutbox(outbox_, refused_, FakeBooks(books));
    EXPECT_FALSE(clean.failure);
    EXPECT_EQ(clean.counts.kept, 0);
    EXPECT_EQ(Text(outbox_.Path()), "");

    std::set<uint32_t> expectedBooked, expectedRefused;
    for (uint32_t n = 0; n < appended; ++n)
        (Numbered(n)[0] == kRefusedType ? expectedRefused : expectedBooked).insert(n);
    EXPECT_EQ(Booked(books), expectedBooked);
    const std::multiset<uint32_t> refused = RecordsIn(refused_.Path());
    EXPECT_EQ(std::set<uint32_t>(refused.begin(), refused.end()), expectedRefused);
    // Not a check: how many kills landed inside a drain rather than after it.
    RecordProperty("killed_inside", killedInside);
}

TEST(StateFiles, FolderFollowsXdgStateHomeAndIsPrivate) {
    testsupport::ScratchFolder scratch;
    const std::string home = (scratch.Path() / "state").string();
    setenv("XDG_STATE_HOME", home.c_str(), 1);
    EXPECT_EQ(DefaultOutboxPath(), home + "/vktm/outbox.txt");
    EXPECT_EQ(DefaultRefusedPath(), home + "/vktm/refused.txt");
    EXPECT_FALSE(MakeStateFolder());
    struct stat st {};
    ASSERT_EQ(stat((home + "/vktm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
    setenv("HOME", scratch.Path().c_str(), 1);
    EXPECT_EQ(DefaultOutboxPath(), scratch.Path().string() + "/.local/state/vktm/outbox.txt");
    unsetenv("XDG_STATE_HOME");
}

}  // namespace
