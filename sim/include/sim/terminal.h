#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/clock.h"
#include "sim/frame.h"
#include "sim/terminal_state.h"

namespace vktm::sim {

// What a terminal does about one request frame: its answer (none when it refused the
// request), how long it works before answering, and whether it restarts afterwards.
struct Response {
    std::optional<Frame> reply;
    std::chrono::milliseconds delay{0};
    bool restartAfter = false;
};

// One terminal on the line: its state and its handling of every command.
class Terminal {
  public:
    explicit Terminal(uint8_t address);

    TerminalState& State() { return s_; }
    const TerminalState& State() const { return s_; }

    // True while the terminal is restarting and deaf to the line.
    bool Restarting(Clock::time_point now) const;
    void BeginRestart(Clock::time_point until);

    // The answer to being addressed: 0x61 with address, error code and request code.
    Frame StateFrame() const;

    // Carries out a request frame taken while selected; records it in the log, sets the
    // error and request codes. A refused request gets no reply.
    Response Handle(const Frame& request, std::chrono::system_clock::time_point wallNow);

    // Adds a trade made by this terminal (the terminal number is set to its address) and
    // goods records that belong to it.
    void AddTrade(TradeFields fields, std::span<const GoodsEntry> goods = {});

  private:
    struct Answer {
        uint8_t error = 0;
        Response response;
    };
    static Answer Reply(uint8_t function, std::vector<uint8_t> data = {});
    static Answer Refuse(uint8_t code);

    Answer Dispatch(const Frame& f, std::chrono::system_clock::time_point wallNow);

    // Device information and settings.
    Answer GetVersion(const Frame& f);
    Answer GetDateTime(const Frame& f, std::chrono::system_clock::time_point wallNow);
    Answer SetDateTime(const Frame& f, std::chrono::system_clock::time_point wallNow);
    Answer GetTaskNumber(const Frame& f);
    Answer SetTaskNumber(const Frame& f);
    Answer ReadFlash(const Frame& f);
    Answer SetDaySum(const Frame& f);
    Answer GetGid(const Frame& f);
    Answer SetCategory(const Frame& f);
    Answer GetCategory(const Frame& f);
    Answer SetCardConfig(const Frame& f);

    // Trade records.
    Answer ClearTrades(const Frame& f);
    Answer ReadTrade(const Frame& f);
    Answer Recollect(const Frame& f);
    Answer SendRecord(uint8_t noneCode, std::optional<size_t> index);

    // Downloads.
    Answer ClearFiles(const Frame& f, FileArea& area);
    Answer StartFile(const Frame& f, FileArea& area, bool announcesLength);
    Answer FileBlock(const Frame& f, FileArea& area);
    Answer UpgradeBlock(const Frame& f);
    Answer FinishUpgrade(const Frame& f);

    TerminalState s_;
};

}  // namespace vktm::sim
