#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/line.h"

namespace vktm::sim {

// The line behind a pseudo-terminal, for serial mode. A pseudo-terminal carries no ninth
// bit, so bytes count as address bytes while the console side has mark parity set
// (PARODD with CMSPAR, read from the pair when the bytes are read). That is safe because the
// console waits for the state reply after each address byte before switching to space.
//
// The endpoint keeps the slave open itself, in raw mode: the console may open and close the
// slave as often as it likes without the master seeing a hang-up, and no echo or line
// editing touches the bytes before the console sets its own mode.
//
// The rate the console set on its side is read from the pair too, for a line whose
// terminals listen at one rate only (LineConfig::onlyBaud). Noise reaches the console as
// its port marks bytes with framing errors (FF 00 b each, see pty_writer.h).
class PtyEndpoint {
  public:
    // Opens the pair and starts serving. Throws std::system_error, or std::invalid_argument
    // when the line's onlyBaud is not a rate a serial port can be set to.
    explicit PtyEndpoint(std::shared_ptr<Line> line);
    ~PtyEndpoint();
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    void Stop();
    const std::string& SlavePath() const { return slavePath_; }

  private:
    void Run();
    void OnInput();

    std::shared_ptr<Line> line_;
    int masterFd_ = -1;
    int slaveHoldFd_ = -1;
    std::string slavePath_;
    std::atomic<bool> stop_{false};
    struct Loop;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

}  // namespace vktm::sim
