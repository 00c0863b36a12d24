// A simulated line on a free loopback converter, files in a scratch folder, and vktm runs
// against both.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ser2net_line.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"
#include "test_support.h"
#include "vktm_process.h"

namespace clitest {

using namespace vktm::sim;
using Bytes = std::vector<uint8_t>;

// The line the state poll of a terminal without a pending error shows.
inline const std::string kStateLine = "错误码：0x00\t请求码：0x00";

using testsupport::BookableTrade;
using testsupport::Counting;
using testsupport::ErrorTradeLine;
using testsupport::Lines;
using testsupport::SomeTrade;
using testsupport::Wav;

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override { Start(LineConfig{}); }
    void TearDown() override {
        ser2net_.reset();
        pty_.reset();
        converter_.reset();
    }

    // Replaces the line (and its converter) with one built from `config`.
    void Start(LineConfig config) {
        ser2net_.reset();
        pty_.reset();
        converter_.reset();
        line_ = std::make_shared<Line>(config);
        converter_ = ConverterEndpoint::OnFreeLoopback(line_);
    }

    // From now on vktm reaches the line through ser2net speaking RFC 2217 (`accepter`; see
    // Ser2netLine) in front of its pseudo-terminal.
    void UseRfc2217(const std::string& accepter = "telnet(rfc2217)") {
        ser2net_ = std::make_unique<ser2nettest::Ser2netLine>(line_, accepter);
    }

    // From now on vktm reaches the line in serial mode, port 9, through its pseudo-terminal.
    void UsePty() { pty_ = std::make_unique<PtyEndpoint>(line_); }

    // vktm with the link options (and `linkArgs_`) in front of `args`.
    VktmRun Run(std::vector<std::string> args, const std::string& input = {}) {
        std::vector<std::string> all =
            ser2net_ ? std::vector<std::string>{"--link", ser2net_->Url()}
            : pty_   ? std::vector<std::string>{"--port", "9"}
                     : std::vector<std::string>{"--ip", converter_->Ip(), "--tcp-port",
                                                std::to_string(converter_->TcpPort())};
        all.insert(all.end(), linkArgs_.begin(), linkArgs_.end());
        all.insert(all.end(), args.begin(), args.end());
        std::map<std::string, std::string> env;
        if (pty_)
            env["VKTM_COM9"] = pty_->SlavePath();
        return RunVktm(all, env, input);
    }

    TerminalState State(uint8_t address = 1) const { return line_->Snapshot(address); }
    void AddFault(int command, FaultKind kind, int times = -1, std::optional<int> arg = {},
                  uint8_t address = 1) {
        line_->AddFault(address, FaultRule{command, Fault{kind, arg}, times});
    }

    // Writes `bytes` to a file of the scratch folder; returns its path.
    std::string WriteFile(const std::string& name, const Bytes& bytes) {
        return scratch_.Write(name, bytes);
    }

    std::shared_ptr<Line> line_;
    std::unique_ptr<ConverterEndpoint> converter_;
    std::unique_ptr<ser2nettest::Ser2netLine> ser2net_;
    std::unique_ptr<PtyEndpoint> pty_;
    std::vector<std::string> linkArgs_;  // e.g. --echo on
    testsupport::ScratchFolder scratch_;
};

inline void PutLE32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace clitest
