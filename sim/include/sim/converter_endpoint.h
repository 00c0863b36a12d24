#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "sim/line.h"

namespace vktm::sim {

struct ConverterOptions {
    std::string ip = "127.0.0.2";
    uint16_t tcpPort = 1001;  // 0: any free port
    uint16_t controlPort = 65535;
    uint8_t answer = 0x01;  // the one-byte answer to a control command
};

// A network serial converter in front of a line: a TCP data port whose bytes go to the line
// with the parity last set, and a UDP control port taking "PPR3" (mark: address bytes) and
// "PPR4" (space: frame bytes), each answered with one byte. One data connection at a time;
// a new one replaces the old.
class ConverterEndpoint {
  public:
    // Binds both ports and starts serving. Throws std::system_error (EADDRINUSE, ...).
    ConverterEndpoint(std::shared_ptr<Line> line, ConverterOptions options);
    ~ConverterEndpoint();
    ConverterEndpoint(const ConverterEndpoint&) = delete;
    ConverterEndpoint& operator=(const ConverterEndpoint&) = delete;

    // On a free 127.x.y.z address (the control port is fixed, so parallel tests need
    // different addresses); tcpPort 0 takes any free port.
    static std::unique_ptr<ConverterEndpoint> OnFreeLoopback(std::shared_ptr<Line> line,
                                                             uint16_t tcpPort = 0,
                                                             uint8_t answer = 0x01);

    void Stop();

    const std::string& Ip() const { return options_.ip; }
    uint16_t TcpPort() const { return options_.tcpPort; }
    uint16_t ControlPort() const { return options_.controlPort; }
    uint32_t PackedIp() const;  // first octet in the most significant byte
    bool MarkParity() const { return mark_; }
    int Connections() const { return connections_; }
    void DropConnection();  // closes the current data connection

  private:
    void Run();
    void OnControl();
    void OnData();
    void CloseClient(const char* why);

    std::shared_ptr<Line> line_;
    ConverterOptions options_;
    int listenFd_ = -1;
    int udpFd_ = -1;
    int clientFd_ = -1;
    std::atomic<bool> mark_{false};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropRequested_{false};
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace vktm::sim
