// vktm-sim as a separate program: endpoints, seed data, options, shutdown on signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "converter_client.h"
#include "pty_client.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim_fixture.h"

// POSIX provides environ without declaring it in the headers used here, so it is declared for
// ProgramEnvironment.
extern char** environ;

using namespace simtest;

namespace {

// This process's environment less every locale setting, with LC_ALL=C (English messages)
// unless `extra` names its own, and `extra` added.
std::vector<std::string> ProgramEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    // rfind(prefix, 0) == 0 is a starts-with test: every LC_*, LANG and LANGUAGE entry is dropped
    // so the host's locale cannot change the program's messages.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("LC_", 0) != 0 && entry.rfind("LANG=", 0) != 0 &&
            entry.rfind("LANGUAGE=", 0) != 0) {
            env.push_back(entry);
        }
    }
    // LC_ALL=C is added only when `extra` has none, so a test's own LC_ALL does not appear twice.
    if (!extra.count("LC_ALL")) {
        env.push_back("LC_ALL=C");
    }
    for (const auto& [name, value] : extra) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// vktm-sim run as a child process with its stdout and stderr on pipes, in ProgramEnvironment.
class Program {
  public:
    // Both pipes are made with O_CLOEXEC so no other copy of their ends survives execve; dup2 puts
    // the write ends on stdout and stderr as new descriptors without that flag. argv and envp
    // point into `args` and envTexts, which live until the constructor returns, long enough for
    // execve in the child.
    explicit Program(std::vector<std::string> args,
                     const std::map<std::string, std::string>& env = {}) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // Made before the fork: the child only calls what is safe after it.
        std::vector<std::string> envTexts = ProgramEnvironment(env);
        std::vector<char*> envp;
        for (auto& e : envTexts) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<char*> argv{const_cast<char*>(VKTM_SIM_PATH)};
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            execve(VKTM_SIM_PATH, argv.data(), envp.data());
            // Reached only if execve failed; _exit skips the exit handlers and stdio flushing
            // inherited from the test process, and Wait then reports 127.
            _exit(127);
        }
        // The parent drops its copies of the write ends, so a read sees end of file once the child
        // has closed its own.
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    // Kills and reaps the child only if Wait has not already reaped it, so no zombie is left; pid_
    // stays -1 when fork failed, which skips this.
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // One line of stdout (without the newline), or "" after the time-out.
    std::string Line(milliseconds timeout = milliseconds(10000)) { return ReadLine(out_, timeout); }
    std::string ErrLine(milliseconds timeout = milliseconds(10000)) {
        return ReadLine(err_, timeout);
    }

    void Signal(int sig) { kill(pid_, sig); }

    // The exit code, or -1 if it has not ended within the time-out.
    int Wait(milliseconds timeout = milliseconds(10000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }

  private:
    // Reads one byte at a time so nothing after the newline is taken from the pipe and lost
    // between calls, and polls in 50 ms slices so the deadline is checked. End of file, an error
    // or the deadline returns what was read so far, so an empty line and a time-out look the same.
    static std::string ReadLine(int fd, milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string line;
        char c;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            if (read(fd, &c, 1) != 1 || c == '\n') {
                break;
            }
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

// An address and TCP port the endpoint helper found free (its control port too), released
// for the program to take.
std::pair<std::string, uint16_t> FreeConverterEndpoint() {
    // The probe endpoint is destroyed when the function returns, which frees the address and port
    // for vktm-sim to bind.
    auto probe = vktm::sim::ConverterEndpoint::OnFreeLoopback(
        std::make_shared<vktm::sim::Line>(vktm::sim::LineConfig{}));
    return {probe->Ip(), probe->TcpPort()};
}

// A folder of the test's own, removed with the object.
class PrivateFolder {
  public:
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; remove_all
    // in the destructor deletes it with every file inside.
    PrivateFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vktm-sim-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~PrivateFolder() { std::filesystem::remove_all(path_); }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

}  // namespace

// The first stdout line is the slave path. --task 99 shows as 00 00 00 63 in the 0x73 reply, and
// the record's byte 5 is the address of the terminal that made it. The client lives in a block so
// the slave is closed before SIGTERM, and a clean stop exits with 0.
TEST(SimProgram, ServesAPseudoTerminalAndStopsOnSigterm) {
    Program p({"--pty", "--addr", "3,4", "--trades", "5", "--task", "99"});
    const std::string path = p.Line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
    {
        PtyClient c(path);
        EXPECT_EQ(c.Poll(4), (Frame{0x61, {0x04, 0x00, 0x00}}));
        EXPECT_EQ(c.Exchange({0x73, {}}), (Frame{0x73, {0x00, 0x00, 0x00, 0x63}}));
        const auto record = c.Exchange({0x69, {0x00}});
        ASSERT_TRUE(record);
        EXPECT_EQ(record->function, 0x69);
        EXPECT_EQ(record->data.at(5), 0x04) << "made by terminal 4";
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, ServesAConverterAndStopsOnSigint) {
    const auto [ip, tcpPort] = FreeConverterEndpoint();
    const std::string port = std::to_string(tcpPort);
    // The --fault value reads terminal:function:kind:count, as the single bad 0x62 reply below
    // shows; --converter-answer sets the command answer byte to 0xFE.
    Program p({"--ip", ip, "--tcp-port", port, "--addr", "7", "--converter-answer", "0xFE",
               "--fault", "7:0x62:checksum:1", "--trace"});
    ASSERT_EQ(p.Line(), "converter " + ip + " tcp " + port + " udp 65535");
    ConverterClient c(ip, tcpPort);
    EXPECT_EQ(c.Command("PPR3"), 0xFE);
    EXPECT_EQ(c.Poll(7), (Frame{0x61, {0x07, 0x00, 0x00}}));
    EXPECT_FALSE(c.Exchange({0x62, {}}, milliseconds(500))) << "the fault from the command line";
    EXPECT_EQ(c.Exchange({0x62, {}}), (Frame{0x62, {0x03, 0x00}}));
    p.Signal(SIGINT);
    EXPECT_EQ(p.Wait(), 0);
    // The trace went to stderr, one timestamped line per event.
    bool sawAddress = false;
    // Stderr is read after the child has ended; the loop stops at the first empty result, from end
    // of file or 500 ms without a newline.
    for (std::string line = p.ErrLine(milliseconds(500)); !line.empty();
         line = p.ErrLine(milliseconds(500))) {
        sawAddress = sawAddress || line.find("> addr 07") != std::string::npos;
    }
    EXPECT_TRUE(sawAddress);
}

TEST(SimProgram, LoadsRecordsFromAFile) {
    const PrivateFolder folder;
    const std::string path = folder.File("records.txt");
    {
        std::ofstream f(path);
        // A "#" line is skipped. The first 0x69 00 request returns the trade line's record and
        // 0x69 10 the goods line's; the raw line is marked collected, so a second 0x69 10 gets
        // 0xE9 01 instead of it.
        f << "# seed records\n"
             "trade 2 0x01 123456 9 3.00 97.50 2009-03-07 14:05:09 17\n"
             "goods 2 17 5:100 6:250\n"
             "raw 2 0100000000000000000000000000000000000913070900001500FF collected\n";
    }
    Program p({"--pty", "--addr", "2", "--records", path});
    const std::string dev = p.Line();
    ASSERT_EQ(dev.rfind("/dev/pts/", 0), 0u) << dev;
    PtyClient c(dev);
    ASSERT_TRUE(c.Poll(2));
    const auto trade = c.Exchange({0x69, {0x00}});
    ASSERT_TRUE(trade);
    EXPECT_EQ(trade->data, (Bytes{0x01, 0x00, 0x01, 0xE2, 0x40, 0x02, 0x00, 0x00, 0x00,
                                  0x09, 0x00, 0x00, 0x01, 0x2C, 0x00, 0x00, 0x26, 0x16,
                                  0x09, 0x03, 0x07, 0x14, 0x05, 0x09, 0xCD, 0x00, 0x11}));
    const auto goods = c.Exchange({0x69, {0x10}});
    ASSERT_TRUE(goods);
    EXPECT_EQ(Bytes(goods->data.begin(), goods->data.begin() + 7),
              (Bytes{0x87, 0x05, 0x00, 0x64, 0x06, 0x00, 0xFA}));
    EXPECT_EQ(c.Exchange({0x69, {0x10}}), (Frame{0xE9, {0x01}}))
        << "the raw record was already collected";
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, EchoesAndAnswersAtOneRateOnly) {
    // --only-baud 9600 answers properly only at that rate, and --noise-off-rate makes other rates
    // answer with noise; the fault alters the echoed address byte once.
    Program p({"--pty", "--echo", "--only-baud", "9600", "--noise-off-rate", "--fault",
               "1:state:echo-altered:1"});
    const std::string path = p.Line();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << "first line: " << path;
    {
        PtyClient c(path);  // at 19200 baud
        const Bytes state = EncodeFrame({0x61, {0x01, 0x00, 0x00}});
        ASSERT_TRUE(c.SendAddress(1));
        // The altered echo, then the state reply as noise: FF 00 and a garbled byte each.
        const Bytes got = c.Read(1 + 3 * state.size(), milliseconds(3000));
        ASSERT_EQ(got.size(), 1 + 3 * state.size());
        EXPECT_EQ(got[0], 0x00);
        for (size_t i = 0; i < state.size(); ++i) {
            EXPECT_EQ(got[1 + 3 * i], 0xFF);
            EXPECT_EQ(got[2 + 3 * i], 0x00);
            EXPECT_NE(got[3 + 3 * i], state[i]);
        }
        // At 9600 baud the echo is 0x01, since the one-hit fault is used up, and the state frame
        // arrives clean.
        ASSERT_TRUE(c.SetSpeed(B9600));
        ASSERT_TRUE(c.SendAddress(1));
        EXPECT_EQ(c.Read(1 + state.size(), milliseconds(3000)), Concat({0x01}, state));
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(SimProgram, RefusesBadOptionsAndData) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string message;
    };
    // Option errors exit with 2, the duplicate address and the unreadable records file with 1;
    // each message is searched for in the first stderr line.
    const Case cases[] = {
        {{"--bogus"}, 2, "unknown option '--bogus'"},
        {{"--addr", "1,1", "--pty"}, 1, "address 1 given twice"},
        {{"--fault", "1:0x62:explode"}, 2, "unknown kind 'explode'"},
        {{"--records", "/nonexistent/records.txt", "--pty"}, 1, "cannot open records file"},
        {{"--pty", "--only-baud", "12345"}, 2, "no serial port runs at 12345 baud"},
        {{"--only-baud", "9600"}, 2, "--only-baud needs --pty"},
        {{"--pty", "--noise-off-rate"}, 2, "--noise-off-rate needs --only-baud"},
        {{"--pty", "--fault", "1:state:echo-altered"}, 2, "echo-altered needs --echo"},
    };
    for (const auto& c : cases) {
        Program p(c.args);
        EXPECT_EQ(p.Wait(), c.exit) << c.args[0];
        EXPECT_NE(p.ErrLine().find(c.message), std::string::npos) << c.args[0];
    }
    Program help({"--help"});
    EXPECT_EQ(help.Line().rfind("Usage: vktm-sim", 0), 0u);
    EXPECT_EQ(help.Wait(), 0);
}

// --version alone is the program's own (the command line's version test); with a value it is
// the terminals' hardware version.
TEST(SimProgram, VersionWithAValueIsTheHardwareVersion) {
    // Exit 2 naming --bogus shows 0x0301 was taken as the hardware version and not read as the
    // next option.
    Program hardware({"--version", "0x0301", "--bogus"});
    EXPECT_EQ(hardware.Wait(), 2);  // the value was taken: the next word is the bad one
    EXPECT_NE(hardware.ErrLine().find("unknown option '--bogus'"), std::string::npos);
}

// The program's own messages in the locale's language, English without a catalogue; what
// scripts read on stdout stays as it is.
TEST(SimProgram, SpeaksTheLocalesLanguage) {
    struct Case {
        const char* locale;
        std::string usage;
        std::string refusal;
        std::string running;
        std::string stopped;
    };
    const Case cases[] = {
        {"zh_CN.UTF-8", "用法：vktm-sim [options]", "vktm-sim: 未知选项“--bogus”",
         "vktm-sim: 线路上有 2 个终端；SIGINT 或 SIGTERM 使其停止", "vktm-sim: 已停止"},
        {"en_DK.UTF-8", "Usage: vktm-sim [options]", "vktm-sim: unknown option '--bogus'",
         "vktm-sim: 2 terminal(s) on the line; SIGINT or SIGTERM stops", "vktm-sim: stopped"},
    };
    for (const auto& c : cases) {
        // LOCPATH points the program at the test's locale files. en_DK has no catalogue, so its
        // texts stay English, while the stdout path stays the same in both locales.
        const std::map<std::string, std::string> env{{"LOCPATH", VKTM_TEST_LOCPATH},
                                                     {"LC_ALL", c.locale}};
        Program help({"--help"}, env);
        EXPECT_EQ(help.Line(), c.usage) << c.locale;
        EXPECT_EQ(help.Wait(), 0);
        Program bogus({"--bogus"}, env);
        EXPECT_EQ(bogus.ErrLine(), c.refusal) << c.locale;
        EXPECT_EQ(bogus.Wait(), 2);
        Program line({"--pty", "--addr", "1,2"}, env);
        EXPECT_EQ(line.Line().rfind("/dev/pts/", 0), 0u) << c.locale;
        EXPECT_EQ(line.ErrLine(), c.running) << c.locale;
        line.Signal(SIGTERM);
        EXPECT_EQ(line.Wait(), 0);
        // The stopped message is read after Wait, from what the child left in the stderr pipe.
        EXPECT_EQ(line.ErrLine(), c.stopped) << c.locale;
    }
}
