// The link's own cost and its latency on loopback against the simulated line.
//
//   build/bin/link_bench                      all of them
//   build/bin/link_bench --benchmark_filter=Poll
//
// The round-trip figures show what the link adds beyond the wire: the simulated line answers
// at once (no baud pacing), so everything measured is the console side plus loopback. A real
// action opens the link, polls (mark parity), sends its command (space parity) and closes:
// two converter parity commands each time, which the exchanges on an open link skip.
//
// The give-up figures are the bounds the link tests only require to end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "converter_link.h"
#include "frame.h"
#include "runtime/com.h"
#include "ser2net_line.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"
#include "trelkon/interfaces.h"

namespace {

// A frame object without the component machinery: only the buffer work is measured.
class BareFrame final : public trelkon::FrameImpl {
  public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
};

void BM_BuildAndSerialiseRequest(benchmark::State& state) {
    BareFrame frame;
    _variant_t word = _variant_t::Of(VT_UI4, 0x01020304);
    for (auto _ : state) {
        frame.InitFrame(150);
        frame.put_unFunction(0x74);
        frame.PutData(word);
        VARIANT buffer;
        INT length = 0;
        frame.GetFrameBuf(&buffer, &length);
        benchmark::DoNotOptimize(length);
    }
}
BENCHMARK(BM_BuildAndSerialiseRequest);

// One link opened on a converter in front of a simulated terminal at address 1.
std::shared_ptr<vktm::sim::Line> LineAt(int baud) {
    vktm::sim::LineConfig config;
    config.baud = baud;
    return std::make_shared<vktm::sim::Line>(config);
}

// The terminal at address 1 selected by its address byte: true when its state reply came.
bool Poll(const ComPtr<IComFrame>& link, const ComPtr<IFrame>& frame) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    link->SendAddr(1);
    link->ReceiveFrame(frame.get(), &ok);
    return ok == VARIANT_TRUE;
}

// One console command on the selected terminal: the version request and its reply.
bool AskVersion(const ComPtr<IComFrame>& link, const ComPtr<IFrame>& frame) {
    VARIANT_BOOL ok = VARIANT_FALSE;
    frame->InitFrame(150);
    frame->put_unFunction(0x62);
    link->SendAndReceive(frame.get(), &ok);
    return ok == VARIANT_TRUE;
}

struct ConverterSession {
    std::shared_ptr<vktm::sim::Line> line;
    std::unique_ptr<vktm::sim::ConverterEndpoint> converter =
        vktm::sim::ConverterEndpoint::OnFreeLoopback(line);
    ComPtr<IComFrame> link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
    ComPtr<IFrame> frame = ComPtr<IFrame>::Create(CLSID_Frame);

    explicit ConverterSession(int baud = 0) : line(LineAt(baud)) {
        link->put_IPPort(converter->TcpPort());
        link->put_lComPort(static_cast<LONG>(converter->PackedIp()));
        link->put_lReadTotalTimeoutConstant(3000);
        link.Call(&IComFrame::OpenComm);
    }
    ~ConverterSession() { link->CloseComm(); }
};

void BM_StatePollOverConverter(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        ConverterSession session;
        for (auto _ : state) {
            if (!Poll(session.link, session.frame)) {
                state.SkipWithError("no state reply");
                break;
            }
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_StatePollOverConverter)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VersionExchangeOverConverter(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        ConverterSession session;
        Poll(session.link, session.frame);
        for (auto _ : state) {
            if (!AskVersion(session.link, session.frame)) {
                state.SkipWithError("no version reply");
                break;
            }
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_VersionExchangeOverConverter)->Unit(benchmark::kMicrosecond)->UseRealTime();

// What one vktm action costs the link: open (connect), poll, command, close.
void BM_WholeActionOverConverter(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        auto line = std::make_shared<vktm::sim::Line>();
        auto converter = vktm::sim::ConverterEndpoint::OnFreeLoopback(line);
        auto frame = ComPtr<IFrame>::Create(CLSID_Frame);
        for (auto _ : state) {
            auto link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
            link->put_IPPort(converter->TcpPort());
            link->put_lComPort(static_cast<LONG>(converter->PackedIp()));
            link->put_lReadTotalTimeoutConstant(3000);
            const bool opened = link->OpenComm() == S_OK;
            const bool polled = Poll(link, frame);
            const bool answered = AskVersion(link, frame);
            link->CloseComm();
            if (!opened || !polled || !answered) {
                state.SkipWithError("open, state or version failed");
                break;
            }
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_WholeActionOverConverter)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Every parity command against the simulated converter, which must answer within the link's
// 50 ms: the mean and the slowest, to see how much room a loaded machine leaves.
// VKTM_BENCH_CONVERTER=IP:PORT measures a converter of another process (a vktm-sim) instead.
void BM_ParityCommandRoundTrip(benchmark::State& state) {
    auto line = std::make_shared<vktm::sim::Line>();
    std::unique_ptr<vktm::sim::ConverterEndpoint> converter;
    std::string ip;
    long port = 0;
    if (const char* other = std::getenv("VKTM_BENCH_CONVERTER")) {
        const std::string text = other;
        ip = text.substr(0, text.find(':'));
        port = std::atol(text.substr(text.find(':') + 1).c_str());
    } else {
        converter = vktm::sim::ConverterEndpoint::OnFreeLoopback(line);
        ip = converter->Ip();
        port = converter->TcpPort();
    }
    trelkon::ConverterLink link;
    if (!link.Connect(ip, port)) {
        state.SkipWithError("no connection");
        return;
    }
    double slowest = 0;
    bool mark = false;
    for (auto _ : state) {
        mark = !mark;
        const auto start = std::chrono::steady_clock::now();
        const bool answered =
            link.SelectParity(mark ? trelkon::Parity::Mark : trelkon::Parity::Space);
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
        if (!answered) {
            state.SkipWithError("a parity command went unanswered within 50 ms");
            break;
        }
    }
    state.counters["slowest_ms"] = slowest;
}
BENCHMARK(BM_ParityCommandRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A converter whose listen queue is full never answers the connect: how long until the link
// gives up (its bound is 5 s).
void BM_UnansweredConnectGivesUp(benchmark::State& state) {
    auto line = std::make_shared<vktm::sim::Line>();
    const std::string ip = vktm::sim::ConverterEndpoint::OnFreeLoopback(line)->Ip();
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, ip.c_str(), &at.sin_addr);
    socklen_t length = sizeof at;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::listen(listener, 0) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        state.SkipWithError("no listener");
        ::close(listener);
        return;
    }
    const long port = ntohs(at.sin_port);
    trelkon::ConverterLink first;
    if (!first.Connect(ip, port)) {  // fills the queue
        state.SkipWithError("first connect failed");
        ::close(listener);
        return;
    }
    for (auto _ : state) {
        trelkon::ConverterLink link;
        if (link.Connect(ip, port)) {
            state.SkipWithError("the connect was answered");
            break;
        }
    }
    ::close(listener);
}
BENCHMARK(BM_UnansweredConnectGivesUp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A serial port on a pseudo-terminal as COM9; the test's side is the master.
struct PtySession {
    int master = -1, slave = -1;
    ComPtr<IComFrame> link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
    ComPtr<IFrame> frame = ComPtr<IFrame>::Create(CLSID_Frame);

    PtySession() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        setenv("VKTM_COM9", name, 1);
        link->put_lComPort(9);
        ok = link->OpenComm() == S_OK;
    }
    ~PtySession() {
        link->CloseComm();
        unsetenv("VKTM_COM9");
        ::close(master);
        ::close(slave);
    }
    // Takes `n` bytes the link wrote.
    size_t Drain(size_t n) {
        size_t got = 0;
        while (got < n) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 3000) != 1)
                break;
            uint8_t chunk[256];
            const ssize_t r = ::read(master, chunk, std::min(sizeof chunk, n - got));
            if (r <= 0)
                break;
            got += static_cast<size_t>(r);
        }
        return got;
    }
    bool ok = false;
};

// A request no terminal answers, with a 150 ms read time-out: how long until the link gives up.
void BM_SerialSilentReplyGivesUp(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        PtySession pty;
        pty.link->put_lReadTotalTimeoutMultiplier(2);
        pty.link->put_lReadTotalTimeoutConstant(150);
        for (auto _ : state) {
            pty.frame->InitFrame(150);
            pty.frame->put_unFunction(0x66);
            VARIANT_BOOL ok = VARIANT_TRUE;
            pty.link->SendAndReceive(pty.frame.get(), &ok);
            if (!pty.ok || ok != VARIANT_FALSE || pty.Drain(3) != 3) {
                state.SkipWithError("the silent request did not fail as it should");
                break;
            }
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_SerialSilentReplyGivesUp)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 frames of 63 bytes at space parity (3.6 s of wire at 19200 baud), then an address byte:
// the time the address byte waits.
void BM_SerialAddressAfterManyFrames(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        PtySession pty;
        for (auto _ : state) {
            state.PauseTiming();
            pty.frame->InitFrame(150);
            pty.frame->put_unFunction(0x3A);
            for (int i = 0; i < 60; ++i)
                pty.frame->PutData(_variant_t::Of(VT_UI1, uint8_t{0x55}));
            bool sent = pty.ok;
            for (int i = 0; i < 100 && sent; ++i)
                sent = pty.link->SendFrame(pty.frame.get()) == S_OK && pty.Drain(63) == 63;
            state.ResumeTiming();
            sent = sent && pty.link->SendAddr(1) == S_OK;
            state.PauseTiming();
            sent = sent && pty.Drain(1) == 1;
            state.ResumeTiming();
            if (!sent) {
                state.SkipWithError("frames or address byte not sent");
                break;
            }
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_SerialAddressAfterManyFrames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The same line behind ser2net speaking RFC 2217 on its pseudo-terminal.
struct Rfc2217Session {
    std::shared_ptr<vktm::sim::Line> line;
    ser2nettest::Ser2netLine server{line};
    ComPtr<IComFrame> link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
    ComPtr<IFrame> frame = ComPtr<IFrame>::Create(CLSID_Frame);

    explicit Rfc2217Session(int baud) : line(LineAt(baud)) {
        link->put_IPPort(server.Port() | IPPORT_RFC2217);
        link->put_lComPort(0x7F000001);
        link->put_lReadTotalTimeoutConstant(3000);
        link.Call(&IComFrame::OpenComm);
    }
    ~Rfc2217Session() { link->CloseComm(); }
};

// What every console command costs on the line: select the terminal by its address byte
// (state reply back), then one request and its reply. Both parity switches are in it.
// Converter against ser2net speaking RFC 2217, unpaced (0) and at 19200 baud.
template <class Session>
void BM_SelectAndCommand(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        Session session(static_cast<int>(state.range(0)));
        for (auto _ : state) {
            if (!Poll(session.link, session.frame)) {
                state.SkipWithError("no state reply");
                break;
            }
            if (!AskVersion(session.link, session.frame)) {
                state.SkipWithError("no version reply");
                break;
            }
        }
    }
    CoUninitialize();
}
BENCHMARK_TEMPLATE(BM_SelectAndCommand, ConverterSession)
    ->ArgName("baud")
    ->Arg(0)
    ->Arg(19200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_SelectAndCommand, Rfc2217Session)
    ->ArgName("baud")
    ->Arg(0)
    ->Arg(19200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// What echo auto costs on a line without echo: each action opens the link, selects the
// terminal and sets its task number (a reply shorter than its request), then closes. Over the
// simulator's pseudo-terminal at 19200 baud; arg 1 is echo=auto, 0 echo=off. Auto may not add
// a wait for an echo that never comes.
void BM_SetTaskOnNewLink(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        const auto line = LineAt(19200);
        vktm::sim::PtyEndpoint pty(line);
        setenv("VKTM_COM9", pty.SlavePath().c_str(), 1);
        ComPtr<IComFrame> link = ComPtr<IComFrame>::Create(CLSID_ComFrame);
        ComPtr<IFrame> frame = ComPtr<IFrame>::Create(CLSID_Frame);
        const auto options = link.As<IComFrameLine>();
        const _bstr_t text(std::string_view(state.range(0) ? "echo=auto" : "echo=off"));
        options->SetLineOptions(text.get());
        link->put_lComPort(9);
        link->put_lReadTotalTimeoutConstant(3000);
        for (auto _ : state) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            if (link->OpenComm() == S_OK && Poll(link, frame)) {
                frame->InitFrame(150);
                frame->put_unFunction(0x74);
                frame->PutData(_variant_t::Of(VT_UI4, 77u));
                link->SendAndReceive(frame.get(), &ok);
            }
            link->CloseComm();
            if (ok != VARIANT_TRUE) {
                state.SkipWithError("set-task failed");
                break;
            }
        }
        unsetenv("VKTM_COM9");
    }
    CoUninitialize();
}
BENCHMARK(BM_SetTaskOnNewLink)
    ->ArgName("auto")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
