#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/emission.h"
#include "sim/fault.h"
#include "sim/frame_parser.h"
#include "sim/terminal.h"
#include "sim/trace.h"

namespace vktm::sim {

struct LineConfig {
    std::vector<uint8_t> addresses{1};
    int baud = 0;  // 0: no pacing; otherwise every byte takes 11 bit-times
    std::chrono::milliseconds frameGap{20};  // a pause this long drops a partial frame
    uint64_t seed = 1;                       // for random faults
    // Every byte from the console comes back to it first, before any answer, as on a
    // two-wire bus whose adapter keeps its receiver on while sending.
    bool echo = false;
    // The terminals listen at this rate only (0: at any). Only a pseudo-terminal shows the
    // console's rate (in the pair's settings); at another rate the terminals take nothing in.
    int onlyBaud = 0;
    // At another rate an addressed terminal's state reply arrives as framing noise instead
    // of not at all.
    bool noiseOffRate = false;
};

// A multi-drop line of terminals. Endpoints feed it the console's bytes and send back what
// it returns; tests read and change the terminals through With(). All members lock.
class Line {
  public:
    // Throws std::invalid_argument for an empty or repeated address list.
    explicit Line(LineConfig config = {});

    std::vector<uint8_t> Addresses() const;
    const LineConfig& Config() const { return config_; }
    int Baud() const { return config_.baud; }
    std::chrono::nanoseconds ByteTime() const;  // 0 without pacing

    // Bytes that arrived at `now`; `address` is the ninth bit. An address byte selects the
    // terminal at that address (which answers with its state) and deselects the others; a
    // frame is answered by the selected terminal only. `consoleBaud` is the rate the console
    // sends at where the endpoint can see it (unset: taken as the terminals' own). With echo
    // the first emission returned is the bytes' echo, due at `now`.
    std::vector<Emission> Receive(std::span<const uint8_t> bytes, bool address,
                                  Clock::time_point now,
                                  std::optional<int> consoleBaud = std::nullopt);

    // Whether the converter answers this control command, or a fault swallows it.
    bool ConverterAnswers(const std::string& command);

    // Runs f(Terminal&) under the line's lock. Throws std::out_of_range for an unknown address.
    template <class F>
    decltype(auto) With(uint8_t address, F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(At(address));
    }
    TerminalState Snapshot(uint8_t address) const;

    void AddFault(uint8_t address, FaultRule rule);
    void SetRandomFaults(RandomFaults faults);
    void SetConverterUnanswered(int count);  // the next `count` commands (-1: all, 0: none)

    // The sink runs on endpoint threads with the line locked; it must not call the line.
    void SetTraceSink(TraceSink sink);
    void Trace(TraceEvent event);

  private:
    std::vector<uint8_t> Garbled(std::vector<uint8_t> bytes);
    // Where a fault strikes: the request on its way, the answer, or the request's echo.
    enum class Stage { Request, Answer, Echo };

    Terminal& At(uint8_t address);
    Terminal* Selected(Clock::time_point now);
    std::optional<Fault> PickFault(Terminal& t, int command, Stage stage);
    std::vector<Emission> Answer(Terminal& t, int command, Frame reply, Clock::time_point due);
    void OnFrame(const FrameParser::Result& r, Clock::time_point now, std::vector<Emission>& out);
    void OnAddress(uint8_t b, Clock::time_point now, std::vector<Emission>& out);
    // What the console hears of its own byte `b`.
    uint8_t EchoByte(uint8_t b, bool address, Clock::time_point now);
    // An address byte the terminals did not hear at the console's rate.
    void OffRate(uint8_t b, Clock::time_point now, std::vector<Emission>& out);
    void Note(std::string text, std::vector<uint8_t> bytes = {},
              TraceEvent::Kind kind = TraceEvent::Kind::Note);

    const LineConfig config_;
    mutable std::mutex mutex_;
    std::map<uint8_t, Terminal> terminals_;
    FrameParser parser_;
    // The echo's own view of where frames start (it hears bytes the terminals may not), and
    // the fault on the echo of the current address byte or frame.
    FrameParser echoFrames_;
    std::optional<Fault> echoFault_;
    int echoPos_ = 0;
    std::mt19937_64 rng_;
    RandomFaults random_;
    int converterUnanswered_ = 0;
    std::mutex traceMutex_;
    TraceSink trace_;
};

}  // namespace vktm::sim
