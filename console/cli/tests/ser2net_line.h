// ser2net speaking RFC 2217 in front of an in-process simulated line's pseudo-terminal (what
// vktm-sim --pty serves), so tests can set up and read the terminals directly.
#pragma once

#include <memory>
#include <string>

#include "ser2net_server.h"
#include "sim/line.h"
#include "sim/pty_endpoint.h"

namespace ser2nettest {

class Ser2netLine {
  public:
    explicit Ser2netLine(std::shared_ptr<vktm::sim::Line> line,
                         const std::string& accepter = "telnet(rfc2217)")
        : pty_(std::move(line)), server_(pty_.SlavePath(), accepter) {}

    uint16_t Port() const { return server_.Port(); }
    std::string Url() const { return server_.Url(); }
    int ConnectClient() const { return server_.ConnectClient(); }
    // The server stops (its connection closes, connects are refused) and starts again on the
    // same port.
    void StopServer() { server_.Stop(); }
    void StartServerAgain() { server_.StartAgain(); }

  private:
    vktm::sim::PtyEndpoint pty_;
    Ser2netServer server_;
};

}  // namespace ser2nettest
