// The adapters people own, imitated by the simulated line over a pseudo-terminal: one that is
// pulled out mid-action and comes back (or not), a converter restarted mid-action, a port that
// refuses the RS-485 mode, a bus where another sender spoils the echo, and the line check
// finding rate, echo and noise.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <thread>

#include "cli_fixture.h"
#include "trade_rows.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

void AddTrades(Line& line, int count) {
    for (int i = 1; i <= count; ++i) {
        auto f = SomeTrade();
        f.serial = static_cast<uint16_t>(i);
        line.With(1, [&](Terminal& t) { t.AddTrade(f); });
    }
}

size_t Collected(const TerminalState& s) {
    return static_cast<size_t>(
        std::count_if(s.records.begin(), s.records.end(), [](auto& r) { return r.collected; }));
}

// A USB adapter under a name that stays (as /dev/serial/by-id gives one): a link to the
// pseudo-terminal that stands for it now. Pulling it out closes the pseudo-terminal; putting
// it back serves a new one under the same name.
class Adapter : public CliTest {
  protected:
    void Plug() {
        pty_ = std::make_unique<PtyEndpoint>(line_);
        const auto fresh = scratch_.Path() / "adapter.new";
        std::filesystem::create_symlink(pty_->SlavePath(), fresh);
        std::filesystem::rename(fresh, Name());  // at once, as udev replaces its links
    }
    // udev removes the stable name with the device; another device may take the node.
    void Unplug() {
        std::lock_guard lock(mutex_);
        std::filesystem::remove(Name());
        pty_.reset();
    }
    std::filesystem::path Name() { return scratch_.Path() / "usb-adapter"; }

    VktmRun RunOnAdapter(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", "9"});
        return RunVktm(args, {{"VKTM_COM9", Name().string()}});
    }
    // Pulls the adapter out once `when` holds, and, when `backAfter` is given, puts it back
    // after that long.
    void UnplugWhen(std::function<bool()> when,
                    std::optional<std::chrono::milliseconds> backAfter) {
        worker_ = std::thread([this, when, backAfter] {
            ASSERT_TRUE(WaitUntil(when, 20s));
            Unplug();
            unplugged_ = true;
            if (backAfter) {
                std::this_thread::sleep_for(*backAfter);
                std::lock_guard lock(mutex_);
                Stray();
                Plug();
            }
        });
    }
    // Stops the converter once `when` holds (its connection closes, connects are refused)
    // and serves the line again on the same address after `backAfter`.
    void RestartConverterWhen(std::function<bool()> when, std::chrono::milliseconds backAfter) {
        worker_ = std::thread([this, when, backAfter] {
            ASSERT_TRUE(WaitUntil(when, 20s));
            const ConverterOptions at{converter_->Ip(), converter_->TcpPort()};
            converter_.reset();
            unplugged_ = true;
            std::this_thread::sleep_for(backAfter);
            Stray();
            converter_ = std::make_unique<ConverterEndpoint>(line_, at);
        });
    }
    // Stops the RFC 2217 server once `when` holds and starts it again on the same port after
    // `backAfter`.
    void RestartServerWhen(std::function<bool()> when, std::chrono::milliseconds backAfter) {
        worker_ = std::thread([this, when, backAfter] {
            ASSERT_TRUE(WaitUntil(when, 20s));
            ser2net_->StopServer();
            unplugged_ = true;
            std::this_thread::sleep_for(backAfter);
            Stray();
            ser2net_->StartServerAgain();
        });
    }
    // What the bus heard while the console's link was away left no terminal selected.
    void Stray() {
        for (const uint8_t address : line_->Addresses())
            line_->With(address, [](Terminal& t) { t.State().selected = false; });
    }
    // From now on counts the frames that reach the line while no terminal is selected: each
    // one is lost.
    void CountUnselectedFrames() {
        line_->SetTraceSink([this](const TraceEvent& e) {
            if (e.kind == TraceEvent::Kind::FrameIn && e.note == "no terminal selected")
                ++unselectedFrames_;
        });
    }
    void TearDown() override {
        if (worker_.joinable())
            worker_.join();
        CliTest::TearDown();
    }

    std::mutex mutex_;
    std::thread worker_;
    std::atomic<bool> unplugged_{false};
    std::atomic<int> unselectedFrames_{0};
};

TEST_F(Adapter, PulledOutMidDownloadAndBackTheDownloadResumesAndCompletes) {
    Start(LineConfig{{1}, 19200});
    Plug();
    const Bytes wav = Wav(3000);
    const std::string path = WriteFile("0001.wav", wav);
    UnplugWhen(
        [&] {
            const auto files = State().voices.files;
            return !files.empty() && files[0].blockOffsets.size() >= 3;
        },
        800ms);
    const VktmRun run = RunOnAdapter({"--addr", "1", "voice", path});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(unplugged_);
    EXPECT_TRUE(Contains(run.out, "串口 " + Name().string() + " 已断开。")) << run.out;
    EXPECT_TRUE(Contains(run.out, "等待串口重新连接（最多 15 秒）...")) << run.out;
    EXPECT_TRUE(Contains(run.out, "已重新连接，继续。")) << run.out;
    EXPECT_TRUE(Contains(run.out, "语音文件更新成功！")) << run.out;
    EXPECT_EQ(State().voices.files.at(0).data, wav);
}

// The link comes back mid-run on a line where no terminal is selected any more: the console
// selects its terminal again before the next frame, and the run goes on from where the
// terminal stands.
enum class Way { Pty, Converter, Rfc2217 };

struct ComeBackCase {
    const char* name;
    Way way;
    const char* action;              // "upgrade" or "trades"
    std::vector<std::string> lines;  // in the log, in this order
};

void PrintTo(const ComeBackCase& c, std::ostream* os) {
    *os << c.name;
}

class ComesBack : public Adapter, public ::testing::WithParamInterface<ComeBackCase> {};

TEST_P(ComesBack, TheTerminalIsSelectedAgainAndTheRunCompletes) {
    const ComeBackCase& c = GetParam();
    const bool upgrade = std::string(c.action) == "upgrade";
    Start(LineConfig{{1}, 19200});
    AddTrades(*line_, 30);
    const Bytes image = Counting(25 * 124 + 50, 9);  // 26 blocks
    const std::string path = WriteFile("fw.bin", image);
    const auto midway = [&] {
        const TerminalState s = State();
        return upgrade ? s.upgrade.blockOffsets.size() >= 3 : Collected(s) >= 5;
    };
    std::vector<std::string> args{"--format", "json", "--addr", "1"};
    if (upgrade)
        args.insert(args.end(), {"upgrade", path});
    else
        args.push_back("trades");
    CountUnselectedFrames();
    VktmRun run;
    if (c.way == Way::Pty) {
        Plug();
        UnplugWhen(midway, 800ms);
        run = RunOnAdapter(args);
    } else if (c.way == Way::Converter) {
        RestartConverterWhen(midway, 1000ms);
        run = Run(args);
    } else {
        UseRfc2217();
        RestartServerWhen(midway, 1000ms);
        run = Run(args);
    }
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(unplugged_);
    EXPECT_EQ(unselectedFrames_, 0);
    size_t at = 0;
    for (const std::string& line : c.lines) {
        at = run.err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
    }
    const TerminalState state = State();
    if (upgrade) {
        EXPECT_EQ(state.upgrade.installed, image);
        EXPECT_EQ(state.upgrade.installs, 1);
        EXPECT_EQ(state.errorCode, 0);
    } else {
        std::vector<int64_t> expected(30);
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(TradeSerials(run.out), expected);
        EXPECT_EQ(Collected(state), 30u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ComesBack,
    ::testing::Values(
        ComeBackCase{
            "pty_mid_upgrade",
            Way::Pty,
            "upgrade",
            {"已断开。", "已重新连接，继续。", "升级文件下载完成！", "请等待终端自动重启..."}},
        ComeBackCase{"pty_mid_collection", Way::Pty, "trades", {"已断开。", "已重新连接，继续。"}},
        ComeBackCase{"converter_refusing_for_a_second_mid_upgrade",
                     Way::Converter,
                     "upgrade",
                     {"与串口服务器的连接已断开，正在重新连接...", "继续下载。",
                      "升级文件下载完成！", "请等待终端自动重启..."}},
        ComeBackCase{"rfc2217_server_restarted_mid_upgrade",
                     Way::Rfc2217,
                     "upgrade",
                     {"与串口服务器的连接已断开，正在重新连接...", "继续下载。",
                      "升级文件下载完成！", "请等待终端自动重启..."}},
        ComeBackCase{"converter_refusing_for_a_second_mid_collection",
                     Way::Converter,
                     "trades",
                     {"与串口服务器的连接已断开，正在重新连接...", "已重新连接，继续采集。"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Not back within 15 s: the action ends with the reason, and no record is acknowledged that
// was not written.
TEST_F(Adapter, PulledOutForGoodTheCollectionEndsKeepingWhatWasNotWritten) {
    Start(LineConfig{{1}, 19200});
    AddTrades(*line_, 30);
    Plug();
    UnplugWhen([&] { return Collected(State()) >= 5; }, std::nullopt);
    const VktmRun run = RunOnAdapter({"--format", "json", "--addr", "1", "trades"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(Contains(run.err, "串口未在 15 秒内重新连接。")) << run.err;
    size_t written = 0;
    std::istringstream rows(run.out);
    for (std::string row; std::getline(rows, row);)
        written += Json::parse(row).at("kind") == "trade";
    // The terminal drops a record when the next request acknowledges it: at most the last
    // one written may still be there, none that was not written is gone.
    const size_t collected = Collected(State());
    EXPECT_LE(collected, written);
    EXPECT_GE(collected + 1, written);
}

// The link gone for good while trades --output writes a file in text: the collection ends at
// once with the reason on the screen, claims no end request that could not go out, and the
// file holds the records alone.
struct GoneCase {
    const char* name;
    Way way;
    std::vector<std::string> shown;  // on standard error, in this order
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class GoneForGood : public Adapter, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(GoneForGood, TheReasonReachesTheScreenAndTheFileHoldsRecordsOnly) {
    const GoneCase& c = GetParam();
    Start(LineConfig{{1}, 19200});
    AddTrades(*line_, 30);
    const auto midway = [&] { return Collected(State()) >= 5; };
    const std::string file = (scratch_.Path() / "records.txt").string();
    const std::vector<std::string> args{"--addr", "1", "trades", "--output", file};
    VktmRun run;
    if (c.way == Way::Pty) {
        Plug();
        UnplugWhen(midway, std::nullopt);
        run = RunOnAdapter(args);
    } else if (c.way == Way::Converter) {
        worker_ = std::thread([this, midway] {
            ASSERT_TRUE(WaitUntil(midway, 20s));
            converter_.reset();
            unplugged_ = true;
        });
        run = Run(args);
    } else {
        UseRfc2217();
        worker_ = std::thread([this, midway] {
            ASSERT_TRUE(WaitUntil(midway, 20s));
            ser2net_->StopServer();
            unplugged_ = true;
        });
        run = Run(args);
    }
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, kStateLine + "\n") << run.out;
    size_t at = 0;
    for (const std::string& line : c.shown) {
        at = run.err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
    }
    // One failed request for each connection the line gave, not the four a live line would be
    // given: a server still going down may take one more connection before it is gone.
    size_t failed = 0;
    for (size_t i = run.err.find("采集交易记录失败！"); i != std::string::npos;
         i = run.err.find("采集交易记录失败！", i + 1))
        failed += run.err.compare(i - std::min<size_t>(i, 6), 6, "结束") != 0;
    EXPECT_LE(failed, 1u + Count(run.err, "已重新连接，继续采集。")) << run.err;
    const std::string records = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const std::string& text : {run.out, run.err, records})
        EXPECT_FALSE(Contains(text, "结束采集交易记录成功！")) << text;
    EXPECT_TRUE(Contains(records, "卡号：")) << records;
    for (const char* never : {"共采集", "失败", "断开", "连接"})
        EXPECT_FALSE(Contains(records, never)) << never << " in\n" << records;
    // At most the last record written is still on the terminal; none not written is gone.
    size_t written = 0;
    for (size_t i = records.find("卡号："); i != std::string::npos;
         i = records.find("卡号：", i + 1))
        ++written;
    const size_t collected = Collected(State());
    EXPECT_LE(collected, written);
    EXPECT_GE(collected + 1, written);
}

INSTANTIATE_TEST_SUITE_P(
    LineAdapters, GoneForGood,
    ::testing::Values(GoneCase{"converter",
                               Way::Converter,
                               {" 关闭了连接。", "与串口服务器的连接已断开，正在重新连接...",
                                "重新连接失败：",
                                "结束采集交易记录失败！链路已断开，结束请求未能发出", "共采集 "}},
                      GoneCase{"rfc2217_server",
                               Way::Rfc2217,
                               {"与串口服务器的连接已断开，正在重新连接...", "重新连接失败：",
                                "结束采集交易记录失败！链路已断开，结束请求未能发出", "共采集 "}},
                      GoneCase{"usb_adapter",
                               Way::Pty,
                               {"已断开。", "串口未在 15 秒内重新连接。",
                                "结束采集交易记录失败！链路已断开，结束请求未能发出", "共采集 "}}),
    [](const auto& info) { return std::string(info.param.name); });

// A converter that takes each connection and closes it at once: the request that cannot go out
// says which link and what became of it, and the end request is not claimed.
TEST_F(Adapter, ASendFailureOnANetworkLinkNamesTheLink) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    std::atomic<bool> done{false};
    worker_ = std::thread([&] {
        while (!done) {
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) == 1) {
                const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0)
                    close(connection);
            }
        }
    });
    const std::string file = (scratch_.Path() / "records.txt").string();
    // The poll after each reconnection is the request that meets the closed connection.
    const VktmRun run = RunVktm({"--ip", "127.0.0.1", "--tcp-port", std::to_string(port), "--addr",
                                 "1", "trades", "--output", file});
    done = true;
    worker_.join();
    close(listener);
    EXPECT_EQ(run.status, 1);
    // Nobody answers the converter's parity commands here either: that is said, then the poll's
    // failure.
    EXPECT_NE(
        run.out.find("转换器 127.0.0.1:" + std::to_string(port) + " 未应答校验设置命令 PPR3。\n"),
        std::string::npos)
        << run.out;
    EXPECT_TRUE(run.out.ends_with("取得设备状态失败！设备地址为 1 。\n")) << run.out;
    const std::string link =
        "链路：转换器 127.0.0.1:" + std::to_string(port) + "，对方关闭了连接。";
    size_t at = 0;
    for (const std::string& line :
         {std::string("发送帧错误，无效串口或串口未打开。\n") + link + "\n",
          std::string("结束采集交易记录失败！链路已断开，结束请求未能发出。"),
          std::string("共采集 0 条交易记录。")}) {
        at = run.err.find(line, at);
        EXPECT_NE(at, std::string::npos) << line << "\n" << run.err;
    }
    EXPECT_FALSE(Contains(run.err, "结束采集交易记录成功！")) << run.err;
}

TEST_F(Adapter, APortWithoutTheRs485ModeIsRefusedBeforeAnythingIsSent) {
    Plug();
    std::atomic<int> bytes{0};
    line_->SetTraceSink([&](const TraceEvent& e) {
        if (e.kind == TraceEvent::Kind::AddressIn || e.kind == TraceEvent::Kind::FrameIn)
            bytes += 1;
    });
    const VktmRun run = RunOnAdapter({"--rs485", "version"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, Lines({"设置串口参数失败。",
                              "串口 " + Name().string() + "（pty）的驱动不支持 RS-485 模式。"}));
    EXPECT_EQ(bytes, 0);
}

// Another sender spoils the echo of one request: that exchange fails with the collision
// line, and the record it fetched is neither written nor lost.
TEST_F(Adapter, ASpoiltEchoIsACollisionAndTheRecordComesOnce) {
    LineConfig config;
    config.echo = true;
    Start(config);
    AddTrades(*line_, 4);
    line_->AddFault(1, FaultRule{0x69, Fault{FaultKind::EchoAltered, 2}, 1, 1});
    Plug();
    const VktmRun run = RunOnAdapter({"--echo", "on", "--format", "json", "--addr", "1", "trades"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Contains(run.err, "线路冲突：回显与发送不符（发送 69 01 10 ")) << run.err;
    const std::vector<int64_t> serials = TradeSerials(run.out);
    EXPECT_EQ(serials, (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(Collected(State()), 4u);
}

// What echo auto makes of a line, over the pseudo-terminal: an echo another sender spoilt is a
// collision that fails its exchange and is never taken for "no echo" (the exchanges after it
// go on), a line without echo gets one traced row per reply and no fault, --echo on fails safe.
struct EchoAutoCase {
    const char* name;
    bool echo;
    std::optional<FaultRule> fault;  // on terminal 1
    std::vector<std::string> options;
    std::string batch;
    int status;
    std::vector<std::string> shown;     // output lines, in this order
    std::vector<std::string> notShown;  // lines the output never has
    std::string collision;              // in the output; empty: no collision and no fault row
};

void PrintTo(const EchoAutoCase& c, std::ostream* os) {
    *os << c.name;
}

class EchoAuto : public CliTest, public ::testing::WithParamInterface<EchoAutoCase> {};

TEST_P(EchoAuto, SpoiltEchoIsACollisionAndNoEchoCostsNothing) {
    const EchoAutoCase& c = GetParam();
    LineConfig config;
    config.echo = c.echo;
    Start(config);
    if (c.fault)
        line_->AddFault(1, *c.fault);
    UsePty();
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--trace", "batch", "-"});
    const VktmRun run = Run(args, c.batch);
    EXPECT_EQ(run.status, c.status) << run.out;
    size_t from = 0;
    for (const std::string& line : c.shown) {
        const size_t at = run.out.find(line + "\n", from);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << run.out;
        from = at == std::string::npos ? from : at + line.size();
    }
    for (const std::string& line : c.notShown)
        EXPECT_FALSE(Contains(run.out, line + "\n")) << line << " in\n" << run.out;
    if (c.collision.empty()) {
        EXPECT_FALSE(Contains(run.out, "线路冲突")) << run.out;
        EXPECT_FALSE(Contains(run.err, "故障：")) << run.err;
    } else {
        EXPECT_TRUE(Contains(run.out, c.collision)) << run.out;
    }
    // One received row per frame: never a piece of one, never a read the echo probe cut short.
    // (With --echo on nothing tells the trace's reader that a lone differing byte is an echo.)
    std::istringstream trace(run.err);
    for (std::string row; std::getline(trace, row);) {
        if (!Contains(row, " RX ") || !c.options.empty())
            continue;
        EXPECT_FALSE(Contains(row, "应答头") || Contains(row, "应答开始") ||
                     Contains(row, "(short:"))
            << row;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LineAdapters, EchoAuto,
    ::testing::Values(
        EchoAutoCase{
            "auto_first_address_echo_spoilt",
            true,
            FaultRule{kStatePoll, Fault{FaultKind::EchoAltered, 0}, 1},
            {},
            "state 1\nset-task 77\nsync-clock\n",
            1,
            {"线路冲突：回显与发送不符（发送 01，收到 00）", "取得设备状态失败！设备地址为 1 。",
             "设置任务号成功。", "设备时钟与计算机时钟同步成功。"},
            {kStateLine},
            "线路冲突"},
        EchoAutoCase{"auto_request_echo_spoilt",
                     true,
                     FaultRule{0x74, Fault{FaultKind::EchoAltered, 0}, 1},
                     {},
                     "state 1\nset-task 77\nsync-clock\n",
                     1,
                     {kStateLine, "设置任务号失败！", "设备时钟与计算机时钟同步成功。"},
                     {"设置任务号成功。"},
                     "线路冲突：回显与发送不符（发送 74 04 "},
        EchoAutoCase{"auto_without_echo_reply_shorter_than_request",
                     false,
                     std::nullopt,
                     {},
                     "state 1\nset-task 77\nsync-clock\n",
                     0,
                     {kStateLine, "设置任务号成功。", "设备时钟与计算机时钟同步成功。"},
                     {},
                     ""},
        EchoAutoCase{"on_address_echo_spoilt",
                     true,
                     FaultRule{kStatePoll, Fault{FaultKind::EchoAltered, 0}, 1},
                     {"--echo", "on"},
                     "state 1\nset-task 77\n",
                     1,
                     {"线路冲突：回显与发送不符（发送 01，收到 00）", "设置任务号成功。"},
                     {kStateLine},
                     "线路冲突"},
        // Nothing back within the echo's window (an adapter that does not echo, or echoes
        // late, ahead of a slow reply) is no other sender.
        EchoAutoCase{"on_nothing_back_is_a_missing_echo",
                     false,
                     FaultRule{kStatePoll, Fault{FaultKind::Late, 300}, 1},
                     {"--echo", "on"},
                     "state 1\n",
                     1,
                     {"回显未到：发送 01 后 101 毫秒内没有收到回显（适配器不回显，或回显来得晚）",
                      "取得设备状态失败！设备地址为 1 。"},
                     {kStateLine},
                     "回显未到：发送 01 后 "}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the line check ----

struct CheckCase {
    const char* name;
    int onlyBaud;
    bool echo;
    bool noise;
    std::vector<uint8_t> terminals;
    std::vector<std::string> lines;  // after the device lines
    int status;
};

void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class LineCheck : public Adapter, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(LineCheck, SaysWhatTheLineIsAndWhatToDo) {
    const CheckCase& c = GetParam();
    LineConfig config;
    config.addresses = c.terminals;
    config.onlyBaud = c.onlyBaud;
    config.echo = c.echo;
    config.noiseOffRate = c.noise;
    Start(config);
    Plug();
    const VktmRun run = RunOnAdapter({"line-check", "1-5"});
    std::vector<std::string> expected{"串口 9 即 " + Name().string() + "（pty）。",
                                      "串口能保持 MARK/SPACE 校验（地址字节与数据帧的第 9 位）。"};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(run.out, Lines(expected)) << run.err;
    EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, LineCheck,
    ::testing::Values(
        CheckCase{"answers_at_115200",
                  115200,
                  false,
                  false,
                  {1, 2, 3},
                  {"线路无回显。", "终端 1、2、3 在 115200 波特率下应答（19200 无应答）。"},
                  0},
        CheckCase{"echoes",
                  0,
                  true,
                  false,
                  {2},
                  {"线路有回显（--echo auto 能处理）。", "终端 2 在 19200 波特率下应答。"},
                  0},
        CheckCase{"noise_at_the_wrong_rates",
                  9600,
                  false,
                  true,
                  {1},
                  // Noise at the rates passed over is no wiring fault once one answers.
                  {"线路无回显。",
                   "终端 1 在 9600 波特率下应答（19200、115200、921600 无应答，"
                   "只收到乱码 18 字节）。"},
                  0},
        CheckCase{
            "nobody_answers",
            0,
            false,
            false,
            {7},
            {"线路无回显。",
             "地址 1-5 的终端在 19200、115200、921600、9600、38400、57600 波特率下均无应答：请"
             "检查终端地址、电源与接线。"},
            1}),
    [](const auto& info) { return std::string(info.param.name); });

// Another sender spoils the echo of a terminal's poll: the collision is named and the address
// polled again, up to three polls, before it counts as silent at that rate.
struct CollisionCase {
    const char* name;
    int spoilt;                      // polls of terminal 2 whose echo is spoilt
    std::vector<std::string> lines;  // in the output, in this order
};

void PrintTo(const CollisionCase& c, std::ostream* os) {
    *os << c.name;
}

class LineCheckCollision : public Adapter, public ::testing::WithParamInterface<CollisionCase> {};

TEST_P(LineCheckCollision, IsNamedAndTheAddressPolledAgain) {
    const CollisionCase& c = GetParam();
    LineConfig config;
    config.addresses = {2};
    config.echo = true;
    Start(config);
    line_->AddFault(2, FaultRule{kStatePoll, Fault{FaultKind::EchoAltered, 0}, c.spoilt});
    Plug();
    const VktmRun run = RunOnAdapter({"line-check", "1-3"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    size_t from = 0;
    for (const std::string& line : c.lines) {
        const size_t at = run.out.find(line + "\n", from);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << run.out;
        from = at == std::string::npos ? from : at + line.size();
    }
    EXPECT_FALSE(Contains(run.out, "A/B 线接反")) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, LineCheckCollision,
    ::testing::Values(
        CollisionCase{"once",
                      1,
                      {"线路冲突：回显与发送不符（发送 02，收到 03）：地址 2 再检测一次。",
                       "线路有回显（--echo auto 能处理）。", "终端 2 在 19200 波特率下应答。"}},
        CollisionCase{"twice",
                      2,
                      {"线路冲突：回显与发送不符（发送 02，收到 03）：地址 2 再检测一次。",
                       "线路冲突：回显与发送不符（发送 02，收到 03）：地址 2 再检测一次。",
                       "终端 2 在 19200 波特率下应答。"}},
        CollisionCase{"three_times_then_silent_at_that_rate",
                      3,
                      {"线路冲突：回显与发送不符（发送 02，收到 03）：地址 2 再检测一次。",
                       "线路冲突：回显与发送不符（发送 02，收到 03）：地址 2 再检测一次。",
                       "线路冲突：回显与发送不符（发送 02，收到 03）：地址 2 检测 3 次均受干扰，"
                       "按无应答计。",
                       "终端 2 在 115200 波特率下应答（19200 无应答）。"}}),
    [](const auto& info) { return std::string(info.param.name); });

// SIGINT midway: the check says how far it got instead of "nobody answers", with status 130.
TEST_F(Adapter, LineCheckInterruptedSaysHowFarItGot) {
    LineConfig config;
    config.addresses = {200};
    Start(config);
    Plug();
    for (const std::string format : {"text", "json"}) {
        SCOPED_TRACE(format);
        std::atomic<bool> sent{false};  // a second SIGINT would end vktm at once
        line_->SetTraceSink([&](const TraceEvent& e) {
            if (e.kind == TraceEvent::Kind::AddressIn && e.bytes == std::vector<uint8_t>{21} &&
                RunningVktm() > 0 && !sent.exchange(true))
                kill(RunningVktm(), SIGINT);
        });
        const VktmRun run = RunOnAdapter({"--format", format, "line-check", "1-255"});
        line_->SetTraceSink({});
        EXPECT_EQ(run.status, 130) << run.out << run.err;
        const std::string& log = format == "text" ? run.out : run.err;
        EXPECT_TRUE(
            Contains(log, "线路检测已中断：在 19200 波特率下已检测地址 1-21，共 255 个。\n"))
            << log;
        EXPECT_FALSE(Contains(log, "均无应答")) << log;
        if (format == "json") {
            const Json j = Json::parse(run.out.substr(0, run.out.find('\n')));
            EXPECT_EQ(j.at("interrupted"), true);
            EXPECT_EQ(j.at("usable"), false);
        }
    }
}

TEST_F(Adapter, LineCheckInJsonIsOneResult) {
    LineConfig config;
    config.addresses = {1, 2, 3};
    config.onlyBaud = 115200;
    Start(config);
    Plug();
    const VktmRun run = RunOnAdapter({"--format", "json", "line-check", "1-5"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json j = Json::parse(run.out.substr(0, run.out.find('\n')));
    EXPECT_EQ(j.at("kind"), "line-check");
    EXPECT_EQ(j.at("rate"), 115200);
    EXPECT_EQ(j.at("answered"), "1-3");
    EXPECT_EQ(j.at("echo"), "no");
    EXPECT_EQ(j.at("usable"), true);
    EXPECT_EQ(j.at("interrupted"), false);
}

}  // namespace
}  // namespace clitest
