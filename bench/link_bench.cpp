// The link's own cost and its latency on loopback against the simulated line.
//
//   build/bin/link_bench                      all of them
//   build/bin/link_bench --benchmark_filter=Poll
//
// The round-trip figures show what the link adds beyond the wire: the simulated line answers
// at once (no baud pacing), so everything measured is the console side plus loopback.
// SelectAndCommand compares the converter with ser2net speaking RFC 2217 (installed ser2net
// needed), unpaced (argument 0) and with the line paced at 19200 baud.
#include <benchmark/benchmark.h>

#include <memory>

#include "frame.h"
#include "runtime/com.h"
#include "ser2net_line.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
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
            VARIANT_BOOL ok = VARIANT_FALSE;
            session.link->SendAddr(1);
            session.link->ReceiveFrame(session.frame.get(), &ok);
            if (ok != VARIANT_TRUE)
                state.SkipWithError("no state reply");
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_StatePollOverConverter)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_VersionExchangeOverConverter(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        ConverterSession session;
        VARIANT_BOOL ok = VARIANT_FALSE;
        session.link->SendAddr(1);
        session.link->ReceiveFrame(session.frame.get(), &ok);
        for (auto _ : state) {
            session.frame->InitFrame(150);
            session.frame->put_unFunction(0x62);
            session.link->SendAndReceive(session.frame.get(), &ok);
            if (ok != VARIANT_TRUE)
                state.SkipWithError("no version reply");
        }
    }
    CoUninitialize();
}
BENCHMARK(BM_VersionExchangeOverConverter)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
template <class Session>
void BM_SelectAndCommand(benchmark::State& state) {
    CoInitialize(nullptr);
    {
        Session session(static_cast<int>(state.range(0)));
        for (auto _ : state) {
            VARIANT_BOOL ok = VARIANT_FALSE;
            session.link->SendAddr(1);
            session.link->ReceiveFrame(session.frame.get(), &ok);
            if (ok != VARIANT_TRUE) {
                state.SkipWithError("no state reply");
                break;
            }
            session.frame->InitFrame(150);
            session.frame->put_unFunction(0x62);
            session.link->SendAndReceive(session.frame.get(), &ok);
            if (ok != VARIANT_TRUE) {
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

}  // namespace

BENCHMARK_MAIN();
