// The lines file as vktm --lines reads it: bounded reads of regular files only, one bus per
// row however its link is spelled, comments only at the start of a field.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>

#include "lines_file.h"

namespace {

namespace fs = std::filesystem;

class Scratch {
  public:
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "vktm-lines-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~Scratch() { fs::remove_all(path_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string Write(const std::string& name, const std::string& text) const {
        const fs::path path = path_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    fs::path Path(const std::string& name) const { return path_ / name; }

  private:
    fs::path path_;
};

// A pseudo-terminal whose slave node exists while the object lives.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            ADD_FAILURE() << "no pseudo-terminal";
        else
            path_ = ptsname(master_);
    }
    ~Pty() {
        if (master_ >= 0)
            close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    const std::string& Path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
};

std::vector<LineSpec> Read(const std::string& text) {
    std::istringstream in(text);
    return ReadLinesFile(in, 1001);
}

// What reading `text` throws; "accepted" when it reads.
std::string Refusal(const std::string& text) {
    try {
        Read(text);
    } catch (const LinesFileError& e) {
        return e.what();
    }
    return "accepted";
}

// Runs `read` in a child under an address-space limit and a deadline, so a reader that
// ignores its bound fails the test instead of filling the memory or hanging. What it threw,
// "accepted", or how the child ended.
std::string RefusalInChild(const std::function<void()>& read) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // The sanitizers reserve far more address space than this; the deadline still holds.
        const rlimit limit{512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
#endif
        alarm(60);
        std::string text = "accepted";
        try {
            read();
        } catch (const std::exception& e) {
            text = e.what();
        }
        [[maybe_unused]] const ssize_t n = write(pipeFds[1], text.data(), text.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status))
        return "the reader was killed by signal " + std::to_string(WTERMSIG(status));
    return text;
}

// Zero bytes without end (up to a cap, so a broken bound still ends), counting what it gave.
class EndlessZeros : public std::streambuf {
  public:
    size_t given = 0;

  protected:
    int_type underflow() override {
        if (given >= kCap)
            return traits_type::eof();
        given += sizeof chunk_;
        setg(chunk_, chunk_, chunk_ + sizeof chunk_);
        return traits_type::to_int_type(chunk_[0]);
    }

  private:
    static constexpr size_t kCap = 64u << 20;
    char chunk_[4096] = {};
};

TEST(LinesFileSize, AStreamWithoutEndIsRefusedAfterTheBound) {
    EndlessZeros zeros;
    std::istream in(&zeros);
    std::string error = "accepted";
    try {
        ReadLinesFile(in, 1001);
    } catch (const LinesFileError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "the lines file is larger than 4 MB");
    EXPECT_LE(zeros.given, kMaxLinesFileBytes + (128u << 10));
}

struct NotALinesFile {
    const char* name;
    std::function<std::string(const Scratch&)> path;  // made in the scratch folder
    std::string error;
};

void PrintTo(const NotALinesFile& c, std::ostream* os) {
    *os << c.name;
}

class LinesFileRefusedUnread : public ::testing::TestWithParam<NotALinesFile> {};

TEST_P(LinesFileRefusedUnread, NamingWhatItIs) {
    const Scratch scratch;
    const std::string path = GetParam().path(scratch);
    EXPECT_EQ(RefusalInChild([&] { LoadLinesFile(path, 1001); }), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LinesFileRefusedUnread,
    ::testing::Values(
        NotALinesFile{"zero_device", [](const Scratch&) { return std::string("/dev/zero"); },
                      "the lines file must be a regular file, not a device"},
        NotALinesFile{"folder", [](const Scratch& s) { return s.Path("").string(); },
                      "the lines file must be a regular file, not a folder"},
        // Opening a pipe with no writer would wait for one.
        NotALinesFile{"pipe",
                      [](const Scratch& s) {
                          const std::string path = s.Path("fifo").string();
                          mkfifo(path.c_str(), 0600);
                          return path;
                      },
                      "the lines file must be a regular file, not a pipe"},
        NotALinesFile{"large",
                      [](const Scratch& s) {
                          const std::string path = s.Write("big.txt", "a serial:1 1\n");
                          fs::resize_file(path, kMaxLinesFileBytes + 1);
                          return path;
                      },
                      "the lines file is larger than 4 MB"},
        NotALinesFile{"missing", [](const Scratch& s) { return s.Path("none.txt").string(); },
                      "cannot read the lines file: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file stream opens a folder and only fails on reading it.
TEST(LinesFileSize, AFolderOpenedAsAStreamIsNamed) {
    const Scratch scratch;
    std::ifstream folder(scratch.Path(""));
    std::string error = "accepted";
    try {
        ReadLinesFile(folder, 1001);
    } catch (const LinesFileError& e) {
        error = e.what();
    }
    EXPECT_EQ(error, "the lines file must be a regular file, not a folder");
}

TEST(LinesFileSize, ARegularFileOfTheBoundReads) {
    const Scratch scratch;
    std::string text = "a tcp://127.0.0.2 1\n";
    text += std::string(kMaxLinesFileBytes - text.size(), '\n');
    const auto lines = LoadLinesFile(scratch.Write("lines.txt", text), 1001);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].name, "a");
}

// Two rows reaching one bus, whatever their spelling; "{pty}" stands for a pseudo-terminal,
// "{link}" for a symbolic link to it (as udev's by-id names).
struct OneBus {
    const char* name;
    const char* first;
    const char* second;
    const char* bus;             // what the message says they both reach
    const char* com7 = nullptr;  // VKTM_COM7
    const char* map = nullptr;   // a VKTM_SERIAL_MAP file's text
};

void PrintTo(const OneBus& c, std::ostream* os) {
    *os << c.name;
}

class SpellingsOfOneBus : public ::testing::TestWithParam<OneBus> {
  protected:
    std::string Expand(std::string text) const {
        const std::pair<const char*, std::string> names[] = {{"{pty}", pty_.Path()},
                                                             {"{link}", alias_}};
        for (const auto& [from, to] : names) {
            for (size_t at; (at = text.find(from)) != std::string::npos;)
                text.replace(at, std::string(from).size(), to);
        }
        return text;
    }
    void SetUp() override {
        alias_ = scratch_.Path("by-id-adapter").string();
        fs::create_symlink(pty_.Path(), alias_);
        const OneBus& c = GetParam();
        if (c.com7)
            setenv("VKTM_COM7", Expand(c.com7).c_str(), 1);
        if (c.map)
            setenv("VKTM_SERIAL_MAP", scratch_.Write("ports.map", Expand(c.map)).c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VKTM_COM7");
        unsetenv("VKTM_SERIAL_MAP");
    }

    Scratch scratch_;
    Pty pty_;
    std::string alias_;
};

TEST_P(SpellingsOfOneBus, AreRefusedNamingBothRows) {
    const OneBus& c = GetParam();
    const std::string first = Expand(c.first), second = Expand(c.second);
    EXPECT_EQ(Refusal("a " + first + " 1\n# between\nb " + second + " 2\n"),
              "row 3: the link '" + second + "' is listed twice: row 1 '" + first +
                  "' reaches the same bus (" + Expand(c.bus) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SpellingsOfOneBus,
    ::testing::Values(
        // The converter link reads each part as a decimal number.
        OneBus{"leading_zeros", "tcp://127.0.1.10:20010", "tcp://127.0.1.010:20010",
               "127.0.1.10:20010"},
        OneBus{"zeros_everywhere", "tcp://127.0.1.10:20010", "tcp://127.000.001.010:20010",
               "127.0.1.10:20010"},
        OneBus{"default_port", "tcp://127.0.0.5", "tcp://127.0.0.5:1001", "127.0.0.5:1001"},
        // An RFC 2217 server is found as the link finds it, short forms and names included.
        OneBus{"short_form", "rfc2217://127.0.0.1:2000", "rfc2217://127.1:2000", "127.0.0.1:2000"},
        OneBus{"host_name", "rfc2217://127.0.0.1:2000@9600", "rfc2217://LocalHost:2000",
               "127.0.0.1:2000"},
        // One TCP endpoint, whatever is thought to listen there.
        OneBus{"converter_and_server", "tcp://127.0.0.1:2000", "rfc2217://localhost:2000",
               "127.0.0.1:2000"},
        OneBus{"port_number_by_environment", "{pty}", "serial:7@9600", "{pty}", "{pty}"},
        OneBus{"port_number_by_map", "serial:7", "{pty}@19200,echo=on", "{pty}", nullptr,
               "# site\n7={pty}\n"},
        OneBus{"number_mapped_to_an_alias", "serial:7", "{pty}", "{pty}", nullptr, "7={link}\n"},
        OneBus{"same_path_untidy", "/dev/ttyVKTM-none", "/dev//ttyVKTM-none",
               "/dev//ttyVKTM-none"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinesFileBuses, DistinctBusesAreAccepted) {
    const Pty first, second;
    setenv("VKTM_COM7", first.Path().c_str(), 1);
    const std::string text =
        "a tcp://127.0.1.10:20010 1\n"
        "b tcp://127.0.1.10:20011 1\n"
        "c tcp://127.0.1.11:20010 1\n"
        "d rfc2217://127.0.1.12:20010 1\n"
        "e serial:7 1\n"
        "f " +
        second.Path() + " 1\n";
    EXPECT_EQ(Refusal(text), "accepted");
    unsetenv("VKTM_COM7");
}

TEST(LinesFileBuses, AConverterAddressTheLinkCannotTakeIsRefused) {
    for (const char* ip : {"127.0.0.0001", "127.0.-0.1", "0127.0.0.1"})
        EXPECT_EQ(Refusal(std::string("a tcp://") + ip + " 1\n"),
                  std::string("row 1: the converter address must be A.B.C.D: '") + ip + "'");
}

struct Rows {
    const char* name;
    std::string text;
    std::vector<std::string> names;  // the lines read, in order
    std::vector<int> firstAddresses;
};

void PrintTo(const Rows& c, std::ostream* os) {
    *os << c.name;
}

class LinesFileRows : public ::testing::TestWithParam<Rows> {};

TEST_P(LinesFileRows, Read) {
    const Rows& c = GetParam();
    const auto lines = Read(c.text);
    std::vector<std::string> names;
    for (const LineSpec& l : lines)
        names.push_back(l.name);
    EXPECT_EQ(names, c.names);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].addresses, c.firstAddresses);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LinesFileRows,
    ::testing::Values(
        Rows{"whole_line_comment",
             "# name link addresses\n  # indented\na serial:1 1,2,3\n",
             {"a"},
             {1, 2, 3}},
        Rows{"comment_after_fields", "a serial:1 1,2 #,3\n", {"a"}, {1, 2}},
        Rows{"comment_without_blank", "a serial:1 1,2,3 #x y z\n", {"a"}, {1, 2, 3}},
        Rows{"hash_inside_a_name", "bus#1 serial:1 4\n", {"bus#1"}, {4}},
        Rows{"byte_order_mark",
             "\xEF\xBB\xBF"
             "a serial:1 5\r\nb serial:2 6\r\n",
             {"a", "b"},
             {5}},
        Rows{"byte_order_mark_then_comment", "\xEF\xBB\xBF# site\nb serial:2 6\n", {"b"}, {6}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinesFileRows, AHashInsideTheAddressesIsRefusedNotCut) {
    EXPECT_EQ(Refusal("a serial:1 1,2#,3\n"), "row 1: an address must be 0 to 255: '2#'");
}

// Each line's own equipment lookup values among its line options, in any order; a bad one is
// refused naming the value, as the other numbers of a row are.
TEST(LinesFileRows, EquipmentLookupValuesAfterTheLink) {
    struct Case {
        std::string link;
        std::optional<int> manager;
        std::optional<int> equipmentPort;
        std::string lineOptions;
    };
    const Case cases[] = {
        {"serial:1", std::nullopt, std::nullopt, ""},
        {"serial:1,manager=1001", 1001, std::nullopt, ""},
        {"serial:1,equipment-port=2,echo=on", std::nullopt, 2, "echo=on"},
        {"tcp://10.0.0.5:4001,manager=0,rs485,equipment-port=255", 0, 255, "rs485=on-send:0:0"},
        {"/dev/ttyUSB0@9600,manager=2147483647,equipment-port=1,manager=5", 5, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const auto lines = Read("a " + c.link + " 1\n");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].manager, c.manager);
        EXPECT_EQ(lines[0].equipmentPort, c.equipmentPort);
        EXPECT_EQ(lines[0].lineOptions, c.lineOptions);
    }
    const std::pair<std::string, std::string> refused[] = {
        {"serial:1,manager", "the manager machine number must be 0 to 2147483647: ''"},
        {"serial:1,manager=", "the manager machine number must be 0 to 2147483647: ''"},
        {"serial:1,manager=-1", "the manager machine number must be 0 to 2147483647: '-1'"},
        {"serial:1,manager=2147483648",
         "the manager machine number must be 0 to 2147483647: '2147483648'"},
        {"serial:1,manager=1k", "the manager machine number must be 0 to 2147483647: '1k'"},
        {"serial:1,equipment-port=0", "the equipment's serial port number must be 1 to 255: '0'"},
        {"serial:1,equipment-port=256",
         "the equipment's serial port number must be 1 to 255: '256'"},
        {"serial:1,equipment-port=+2", "the equipment's serial port number must be 1 to 255: '+2'"},
        // Checked each, as the line options are: a later one does not hide a bad one.
        {"serial:1,equipment-port=x,equipment-port=2",
         "the equipment's serial port number must be 1 to 255: 'x'"},
        {"serial:1,manager=1,equipment=2", "not a line option: equipment=2"},
    };
    for (const auto& [link, why] : refused)
        EXPECT_EQ(Refusal("a " + link + " 1\n"), "row 1: " + why) << link;
}

// The options a row opens with: its own settings over the run's, each setting on its own.
TEST(LineOptionsOfRow, TheRowReplacesOnlyTheSettingsItGives) {
    struct Case {
        const char* run;
        const char* row;
        const char* opened;
    };
    const Case cases[] = {
        {"echo=on", "rs485=on-send:0:0", "echo=on,rs485=on-send:0:0"},
        {"echo=off,rts-toggle", "echo=on", "echo=on,rts-toggle"},
        {"echo=on,rts-toggle", "rs485=after-send:1:2", "echo=on,rs485=after-send:1:2"},
        {"echo=on,rs485=on-send:0:0", "rts-toggle", "echo=on,rts-toggle"},
        {"echo=on", "", "echo=on"},
        {"", "echo=off", "echo=off"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LineOptionsOfRow(c.run, c.row), c.opened) << c.run << " + " << c.row;
}

}  // namespace
