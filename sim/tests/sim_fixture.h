#pragma once

#include <memory>

#include "converter_client.h"
#include "sim/converter_endpoint.h"
#include "sim/line.h"

namespace simtest {

using namespace vktm::sim;

// A line on a free loopback converter, with a console-side client connected to it.
struct ConverterLine {
    explicit ConverterLine(LineConfig config = {})
        : line(std::make_shared<Line>(config)),
          converter(ConverterEndpoint::OnFreeLoopback(line)),
          client(std::make_unique<ConverterClient>(converter->Ip(), converter->TcpPort())) {}

    TerminalState State(uint8_t address = 1) const { return line->Snapshot(address); }

    std::shared_ptr<Line> line;
    std::unique_ptr<ConverterEndpoint> converter;
    std::unique_ptr<ConverterClient> client;
};

inline FaultRule Rule(int command, FaultKind kind, int times = 1,
                      std::optional<int> arg = std::nullopt) {
    return FaultRule{command, Fault{kind, arg}, times};
}

inline Bytes LE32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Bytes as a port with INPCK|PARMRK reports them when each came with a framing error.
inline Bytes Marked(const Bytes& bytes) {
    Bytes out;
    for (uint8_t b : bytes) {
        out.insert(out.end(), {0xFF, 0x00, b});
    }
    return out;
}

}  // namespace simtest
