#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/fault.h"

namespace vktm::sim {

// A fault from the command line: for one terminal, or all of them.
struct FaultOption {
    std::optional<uint8_t> address;
    FaultRule rule;
};

// Command line of vktm-sim.
struct Options {
    bool help = false;
    bool programVersion = false;  // --version without a value
    std::string ip = "127.0.0.2";
    uint16_t tcpPort = 1001;
    bool converterAsked = false;  // --ip or --tcp-port given
    bool pty = false;
    uint8_t converterAnswer = 0x01;
    std::vector<uint8_t> addresses{1};
    int baud = 0;
    int frameGapMs = 20;
    bool echo = false;
    int onlyBaud = 0;
    bool noiseOffRate = false;
    uint64_t seed = 1;
    std::vector<FaultOption> faults;
    RandomFaults random;
    int converterUnanswered = 0;
    std::vector<std::string> recordFiles;
    int sampleTrades = 0;
    long clockOffset = 0;
    std::optional<uint16_t> version;
    std::optional<uint32_t> task;
    int restartMs = 3000;
    int eraseMs = 0;
    bool trace = false;

    bool Converter() const { return !pty || converterAsked; }
};

// Throws std::invalid_argument with a message naming the bad option.
Options ParseOptions(int argc, char** argv);
std::string Usage();

}  // namespace vktm::sim
