// A simulated line of terminals behind a converter on a free loopback address, reached through
// the real link, and what the terminals took from it.
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "com_fixture.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "terminal_protocol.h"

// "01 AB ...": bytes as the tests write what a terminal took.
inline std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) {
        char buf[4];
        std::snprintf(buf, sizeof buf, text.empty() ? "%02X" : " %02X", b);
        text += buf;
    }
    return text;
}

class SimLine {
  public:
    explicit SimLine(std::vector<uint8_t> addresses = {5})
        : line(std::make_shared<vktm::sim::Line>(vktm::sim::LineConfig{addresses})),
          converter(vktm::sim::ConverterEndpoint::OnFreeLoopback(line)) {
        line->SetTraceSink([this](const vktm::sim::TraceEvent& e) {
            if (e.kind != vktm::sim::TraceEvent::Kind::AddressIn || e.bytes.empty())
                return;
            std::lock_guard lock(mutex_);
            addresses_.push_back(e.bytes.front());
        });
    }
    ~SimLine() { line->SetTraceSink(nullptr); }

    void Open(CTerminalProtocol& protocol) const {
        protocol.SetIPPort(converter->TcpPort());
        protocol.Open(static_cast<LONG>(converter->PackedIp()), 19200);
    }

    // Function code and data of the last frame the terminal took; empty when none.
    std::vector<uint8_t> LastRequest(uint8_t address) const {
        const auto state = line->Snapshot(address);
        if (state.log.empty())
            return {};
        std::vector<uint8_t> bytes{state.log.back().function};
        bytes.insert(bytes.end(), state.log.back().data.begin(), state.log.back().data.end());
        return bytes;
    }
    size_t RequestCount(uint8_t address) const { return line->Snapshot(address).log.size(); }

    // Address bytes seen on the line, in order.
    std::vector<uint8_t> Addresses() const {
        std::lock_guard lock(mutex_);
        return addresses_;
    }

    std::shared_ptr<vktm::sim::Line> line;
    std::unique_ptr<vktm::sim::ConverterEndpoint> converter;

  private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> addresses_;
};

// A protocol opened on a line whose terminal 5 the first state poll selected.
class ProtocolOnSim : public ComTest {
  protected:
    explicit ProtocolOnSim(std::vector<uint8_t> addresses = {5}) : sim(std::move(addresses)) {}

    void SetUp() override {
        ComTest::SetUp();
        protocol = std::make_unique<CTerminalProtocol>();
        sim.Open(*protocol);
        ASSERT_EQ(protocol->GetState(5), 1);
    }
    void TearDown() override {
        if (protocol)
            protocol->Close();
        protocol.reset();
        ComTest::TearDown();
    }

    SimLine sim;
    std::unique_ptr<CTerminalProtocol> protocol;
};

inline vktm::sim::FaultRule Rule(int command, vktm::sim::FaultKind kind, int times = 1,
                                 std::optional<int> arg = std::nullopt) {
    return vktm::sim::FaultRule{command, vktm::sim::Fault{kind, arg}, times};
}
