#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/clock.h"
#include "sim/fault.h"
#include "sim/file_store.h"
#include "sim/flash.h"
#include "sim/frame.h"
#include "sim/trade_record.h"

namespace vktm::sim {

// One personnel category as the terminal keeps it.
struct Category {
    uint8_t flag = 0x80;  // first request byte of the last set
    int32_t baseMoneyCents = 0;
    int32_t dailyLimitCents = 0;
    uint8_t dailyLimitCount = 0;
    uint8_t auxByte = 0;
    std::array<uint8_t, 6> reserved{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int32_t auxAmountCents = 0;
};

struct CardConfig {
    bool set = false;
    uint8_t basicSector = 0;
    uint8_t consumeSector = 0;
    std::array<uint8_t, 6> key{};
};

// A frame the terminal took while selected, with what it made of it.
struct LoggedFrame {
    std::chrono::system_clock::time_point time;
    uint8_t function = 0;
    std::vector<uint8_t> data;
    uint8_t errorCode = 0;  // error::kNone when carried out
};

// A collection run (ReadTrade): the record sent last and not yet acknowledged.
struct CollectionRun {
    std::optional<size_t> pending;
};

// A re-collection run: the records of the requested days, and the next one to send.
struct RecollectRun {
    bool active = false;
    std::vector<size_t> matches;
    size_t next = 0;
};

// Everything one terminal knows. Tests read and change it through Line::With.
struct TerminalState {
    uint8_t address = 1;
    uint8_t errorCode = 0;
    uint8_t requestCode = 0;
    uint16_t hardwareVersion = 0x0300;
    std::chrono::seconds clockOffset{0};  // terminal clock minus host local time
    // Sent as it is in place of the clock's reply (a clock chip or firmware gone wrong).
    std::optional<Frame> clockReply;
    std::optional<uint32_t> taskNumber;
    std::array<uint8_t, 8> gid{};
    Flash flash;
    int32_t daySumCents = 0;
    std::map<uint8_t, Category> categories;
    CardConfig card;
    std::vector<StoredRecord> records;
    CollectionRun collection;
    RecollectRun recollect;
    FileArea voices;
    FileArea fontIcons;
    UpgradeArea upgrade;

    std::chrono::milliseconds eraseDelay{0};       // time ClearTrades takes before answering
    std::chrono::milliseconds restartDelay{3000};  // silence after a finished upgrade
    std::optional<Clock::time_point> restartUntil;
    int restarts = 0;
    bool selected = false;

    std::vector<FaultRule> faults;
    std::vector<LoggedFrame> log;
};

}  // namespace vktm::sim
