#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vktm::sim {

// What goes wrong with one answer. The terminal still carries out the request; only its
// answer on the wire is affected (Silence: the answer is lost). LostRequest alone stands for
// a request lost on its way, EchoAltered for another sender heard in the echo of a request.
enum class FaultKind {
    Silence,            // no answer
    Late,               // answer `arg` ms late
    BadChecksum,        // answer with a corrupted checksum byte
    WrongFunction,      // first a frame with function code `arg`, then the right answer
    WrongEcho,          // state reply: address byte `arg`; block reply: offset echo changed
    ShortFrame,         // answer missing its last `arg` bytes (at least one)
    LongFrame,          // answer padded to `arg` data bytes (at least 61), valid checksum
    DropConnection,     // the converter closes the data connection instead of answering
    UnansweredCommand,  // the converter ignores a parity command (converter faults only)
    LostRequest,        // the request never reaches the terminal: not carried out, no answer
    Noise,              // the answer arrives as framing noise (each byte with a framing error)
    EchoAltered,        // byte `arg` (default 0) of the request's echo changed (line echo only)
    Duplicate,          // the answer, then the same answer again `arg` ms later (default 0)
};

struct Fault {
    FaultKind kind = FaultKind::Silence;
    std::optional<int> arg;  // kind-specific; the default applies when unset
};

// Matches the state poll instead of a function code.
constexpr int kStatePoll = 0x100;
constexpr int kAnyCommand = -1;

// A fault for one terminal: applies to answers to `command` (a function code, kStatePoll or
// kAnyCommand), `times` times (-1: every time). An EchoAltered rule applies to the echo of
// such a request instead: of the address byte (kStatePoll) or of a frame with that code.
struct FaultRule {
    int command = kAnyCommand;
    Fault fault;
    int times = 1;
    int skip = 0;  // matching answers passed over before the rule applies
};

// Faults drawn at random (seeded by the line) for any answer of any terminal and, when
// UnansweredCommand is among the kinds, for converter commands; when EchoAltered is, for the
// echo of every address byte and frame.
struct RandomFaults {
    double rate = 0.0;  // probability per answer, 0 to 1
    std::vector<FaultKind> kinds;
};

const char* FaultKindName(FaultKind kind);
std::optional<FaultKind> ParseFaultKind(const std::string& name);

}  // namespace vktm::sim
