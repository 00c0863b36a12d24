// Files that trades --output appends to stay whole: a write the disk refuses is cut back to the
// last whole row and its record stays on the terminal, and a run appending to a file that ends
// in half a line starts its rows on a line of their own.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli_fixture.h"

namespace clitest {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct FormatCase {
    const char* format;
    // Each record's text runs from `start` to the next `end`.
    std::string start;
    std::string end;
    bool onlyRows;  // the file holds nothing but rows (and a header)
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.format;
}

class OutputFiles : public CliTest, public ::testing::WithParamInterface<FormatCase> {
  protected:
    void AddTrades(int count) {
        for (int i = 1; i <= count; ++i) {
            auto f = SomeTrade();
            f.serial = static_cast<uint16_t>(i);
            f.cardSerial = static_cast<uint32_t>(100 + i);
            line_->With(1, [&](Terminal& t) { t.AddTrade(f); });
        }
    }
    int Collected() const {
        const TerminalState s = State();
        return static_cast<int>(
            std::count_if(s.records.begin(), s.records.end(), [](auto& r) { return r.collected; }));
    }
    std::vector<std::string> TradesArgs(const std::string& file) const {
        return {"--ip",     converter_->Ip(),  "--tcp-port", std::to_string(converter_->TcpPort()),
                "--format", GetParam().format, "--addr",     "1",
                "trades",   "--output",        file};
    }

    // vktm as RunVktm runs it, but no file it writes may grow past `limit` bytes, and SIGXFSZ
    // is ignored so that such a write fails with EFBIG as on a full disk. Standard output and
    // error come back together.
    VktmRun RunWithFileLimit(const std::vector<std::string>& args, rlim_t limit) {
        std::vector<std::string> argv{VKTM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = VktmEnvironment();
        const auto pointers = [](std::vector<std::string>& texts) {
            std::vector<char*> p;
            for (auto& t : texts)
                p.push_back(t.data());
            p.push_back(nullptr);
            return p;
        };
        auto argvp = pointers(argv);
        auto envp = pointers(env);
        VktmRun run;
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return run;
        }
        const rlimit fileSize{limit, limit};
        const pid_t pid = fork();
        if (pid == 0) {  // only calls that are safe after fork in a threaded process
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &ignore, nullptr);
            if (setrlimit(RLIMIT_FSIZE, &fileSize) == 0 && dup2(out[1], 1) == 1 &&
                dup2(out[1], 2) == 2)
                execve(VKTM_PATH, argvp.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        if (pid < 0) {
            ADD_FAILURE() << "fork: " << std::strerror(errno);
            close(out[0]);
            return run;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{out[0], POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0) {
                kill(pid, SIGKILL);
                ADD_FAILURE() << "vktm still running after 120 s";
                break;
            }
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n > 0)
                run.err.append(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    // The file a run without a limit writes for the records AddTrades(count) makes, which
    // are then collected.
    std::string Reference(int count) {
        AddTrades(count);
        const std::string file = (scratch_.Path() / "reference").string();
        const VktmRun run = RunVktm(TradesArgs(file));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Collected(), count);
        Start(LineConfig{});
        return ReadAll(file);
    }

    std::vector<std::string> Records(const std::string& text) const {
        const FormatCase& c = GetParam();
        std::vector<std::string> records;
        for (size_t at = text.find(c.start); at != std::string::npos;
             at = text.find(c.start, at + 1)) {
            const size_t end = text.find(c.end, at);
            records.push_back(text.substr(at, end == std::string::npos ? end : end - at));
        }
        return records;
    }
};

// The file of a run cut short by the limit holds the records it acknowledged, each whole, and
// nothing of the one it could not write; a second run adds the rest, so that the file reads
// as if one run had written it.
TEST_P(OutputFiles, AWriteTheDiskRefusesIsCutBackAndTheNextRunAppendsWholeRows) {
    const std::string reference = Reference(6);
    const std::vector<std::string> records = Records(reference);
    ASSERT_EQ(records.size(), 6u) << reference;
    // Half way through the file, inside a row.
    size_t limit = reference.size() / 2;
    while (reference[limit - 1] == '\n' || reference[limit - 1] == '\r')
        ++limit;

    AddTrades(6);
    const std::string file = (scratch_.Path() / "trades").string();
    const VktmRun cut = RunWithFileLimit(TradesArgs(file), limit);
    EXPECT_EQ(cut.status, 1) << cut.err;
    const std::string refused =
        "cannot write the record to " + file + ": File too large; it stays on the terminal";
    EXPECT_NE(cut.err.find(refused), std::string::npos) << cut.err;
    const std::string kept = ReadAll(file);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n') << kept;
    // What the terminal let go of is exactly what the file holds, each record whole.
    const int collected = Collected();
    EXPECT_LT(collected, 6);
    EXPECT_EQ(Records(kept),
              std::vector<std::string>(records.begin(), records.begin() + collected));
    if (GetParam().onlyRows) {
        EXPECT_EQ(kept, reference.substr(0, kept.size()));
    }

    const VktmRun rest = RunVktm(TradesArgs(file));
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(Collected(), 6);
    const std::string all = ReadAll(file);
    EXPECT_EQ(Records(all), records);
    if (GetParam().onlyRows) {
        EXPECT_EQ(all, reference);
    }
}

// A file whose last line was cut short elsewhere: the run's rows start on a line of their own
// and the damaged line stays as it was.
TEST_P(OutputFiles, AFileEndingInHalfALineGetsALineBreakBeforeTheFirstRow) {
    const std::string reference = Reference(1);
    const bool csv = std::string(GetParam().format) == "csv";
    // The rows alone, without a CSV header: the files below are not empty.
    const std::string rows = csv ? reference.substr(reference.find("\r\n") + 2) : reference;
    const std::string header = csv ? reference.substr(0, reference.size() - rows.size()) : "";
    const std::string lineEnd = csv ? "\r\n" : "\n";
    const struct {
        const char* name;
        std::string before;
        std::string added;  // between what was there and the first row
    } cases[] = {
        {"half a line", header + "half a row, cu", lineEnd},
        {"a carriage return", header + "half a row\r", "\n"},
        {"a whole line", header + "a whole row" + lineEnd, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            scratch_.Write(std::string(c.name) + ".out", Bytes(c.before.begin(), c.before.end()));
        AddTrades(1);
        const VktmRun run = RunVktm(TradesArgs(file));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(ReadAll(file), c.before + c.added + rows);
    }
}

// Text records into a file, named or standard output redirected to it: the file takes the
// records, the screen (standard error) the count and the end of the collection.
TEST_F(CliTest, TextRecordsInAFileLeaveTheOtherLinesOnTheScreen) {
    const std::string named = (scratch_.Path() / "named.txt").string();
    const std::string redirected = (scratch_.Path() / "redirected.txt").string();
    const std::vector<std::string> link{"--ip",       converter_->Ip(),
                                        "--tcp-port", std::to_string(converter_->TcpPort()),
                                        "--addr",     "1"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string file;
    } cases[] = {
        {"--output", {"trades", "--output", named}, named},
        {"stdout", {"trades"}, redirected},
    };
    int serial = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i) {
            auto f = SomeTrade();
            f.serial = static_cast<uint16_t>(++serial);
            line_->With(1, [&](Terminal& t) { t.AddTrade(f); });
        }
        std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >>" + redirected, VKTM_PATH};
        args.insert(args.end(), link.begin(), link.end());
        args.insert(args.end(), c.args.begin(), c.args.end());
        const VktmRun run = RunProgram("/bin/sh", args);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const char* line : {"结束采集交易记录成功！\n", "共采集 3 条交易记录。\n"})
            EXPECT_NE(run.err.find(line), std::string::npos) << line << run.err;
        const std::string file = ReadAll(c.file);
        EXPECT_NE(file.find("流水号：\t" + std::to_string(serial) + "\n"), std::string::npos)
            << file;
        EXPECT_EQ(file.find("共采集"), std::string::npos) << file;
        EXPECT_EQ(file.find("结束采集"), std::string::npos) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputFiles,
    ::testing::Values(FormatCase{"json", "{\"action\":\"trades\",\"kind\":\"trade\"", "\n", true},
                      FormatCase{"csv", "trades,trade,", "\r\n", true},
                      FormatCase{"text", "卡号：", "\n\n", false}),
    [](const auto& info) { return std::string(info.param.format); });

}  // namespace
}  // namespace clitest
