/*
 * Simulates a shared line of addressed terminals behind the console. Receive takes each byte in
 * turn: address bytes select one terminal, which answers with its state frame, and other bytes
 * pass through parser_ until a whole frame reaches the selected terminal's Handle. Each reply goes
 * through Answer, where PickFault may turn it into silence, delay, corruption, duplication or a
 * dropped connection, and it comes back as timed Emissions with any echo first. mutex_ guards the
 * terminals, the fault settings and rng_, while traceMutex_ guards only the trace sink, so Note
 * works while mutex_ is held.
 */
#include "sim/line.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "sim/error_codes.h"
#include "translated.h"

namespace vktm::sim {
namespace {

// Both parsers use this as their data limit, and a request with a larger length byte is dropped as
// TooLong.
constexpr size_t kMaxRequestData = 128;  // the terminals' receive buffer
// The delay a Late fault adds when its rule gives no argument.
constexpr int kDefaultLateMs = 500;
constexpr int kMinLongData = 61;  // one more than the console's longest reply

std::string Hex(int v) {
    char b[8];
    // Masks to the low byte, so -1 prints as 0xFF.
    std::snprintf(b, sizeof b, "0x%02X", v & 0xFF);
    return b;
}

bool IsBlockReply(uint8_t function) {
    return function == 0x5D || function == 0x3B || function == 0x37;
}

bool Among(const std::vector<FaultKind>& kinds, FaultKind kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

Line::Line(LineConfig config)
    : config_(std::move(config)),
      parser_(kMaxRequestData, config_.frameGap),
      echoFrames_(kMaxRequestData, config_.frameGap),
      rng_(config_.seed) {
    // Construction fails on an empty address list or a repeated address, so every line holds
    // distinct terminals.
    if (config_.addresses.empty()) {
        throw std::invalid_argument(_("a line needs at least one terminal"));
    }
    for (uint8_t a : config_.addresses) {
        if (!terminals_.emplace(a, Terminal(a)).second) {
            throw std::invalid_argument(TextFormat(_("address %d given twice"), a));
        }
    }
}

std::vector<uint8_t> Line::Addresses() const {
    std::lock_guard lock(mutex_);
    // The addresses are copied under the lock so that callers can iterate without holding it.
    std::vector<uint8_t> out;
    for (const auto& [a, t] : terminals_) {
        out.push_back(a);
    }
    return out;
}

std::chrono::nanoseconds Line::ByteTime() const {
    if (config_.baud <= 0) {
        return std::chrono::nanoseconds(0);
    }
    // Each byte takes eleven bit times, so at 9600 baud that is 11e9 / 9600 = 1,145,833 ns. A zero
    // or negative baud makes bytes take no time.
    return std::chrono::nanoseconds(11'000'000'000LL / config_.baud);
}

Terminal& Line::At(uint8_t address) {
    // Takes no lock of its own; AddFault calls it while holding mutex_.
    const auto it = terminals_.find(address);
    if (it == terminals_.end()) {
        throw std::out_of_range("no terminal at address " + std::to_string(address));
    }
    return it->second;
}

TerminalState Line::Snapshot(uint8_t address) const {
    std::lock_guard lock(mutex_);
    const auto it = terminals_.find(address);
    if (it == terminals_.end()) {
        throw std::out_of_range("no terminal at address " + std::to_string(address));
    }
    // Returns a copy taken under the lock, so it stays consistent while Receive runs.
    return it->second.State();
}

void Line::AddFault(uint8_t address, FaultRule rule) {
    std::lock_guard lock(mutex_);
    // Rules are appended, and PickFault tries them in order, so an earlier rule wins.
    At(address).State().faults.push_back(rule);
}

void Line::SetRandomFaults(RandomFaults faults) {
    std::lock_guard lock(mutex_);
    random_ = std::move(faults);
}

void Line::SetConverterUnanswered(int count) {
    std::lock_guard lock(mutex_);
    converterUnanswered_ = count;
}

void Line::SetTraceSink(TraceSink sink) {
    std::lock_guard lock(traceMutex_);
    trace_ = std::move(sink);
}

void Line::Trace(TraceEvent event) {
    std::lock_guard lock(traceMutex_);
    if (trace_) {
        trace_(event);
    }
}

void Line::Note(std::string text, std::vector<uint8_t> bytes, TraceEvent::Kind kind) {
    Trace({std::chrono::system_clock::now(), kind, std::move(bytes), std::move(text)});
}

bool Line::ConverterAnswers(const std::string& command) {
    std::lock_guard lock(mutex_);
    bool answer = true;
    // A negative count refuses every command and never changes. A positive count refuses that
    // many, so 2 leaves the first two commands unanswered. A random fault can refuse only when the
    // count is zero.
    if (converterUnanswered_ != 0) {
        answer = false;
        if (converterUnanswered_ > 0) {
            --converterUnanswered_;
        }
    } else if (random_.rate > 0 && Among(random_.kinds, FaultKind::UnansweredCommand) &&
               std::uniform_real_distribution<double>(0, 1)(rng_) < random_.rate) {
        answer = false;
    }
    // Every command is traced, whether it is refused or not.
    Note(command + (answer ? "" : ", unanswered (fault)"),
         std::vector<uint8_t>(command.begin(), command.end()), TraceEvent::Kind::Converter);
    return answer;
}

std::optional<Fault> Line::PickFault(Terminal& t, int command, Stage stage) {
    // Each kind acts at one stage: LostRequest before the terminal sees the request, EchoAltered
    // on the echo, and every other kind on the answer.
    const auto stageOf = [](FaultKind k) {
        return k == FaultKind::LostRequest   ? Stage::Request
               : k == FaultKind::EchoAltered ? Stage::Echo
                                             : Stage::Answer;
    };
    for (auto& rule : t.State().faults) {
        if (stageOf(rule.fault.kind) != stage) {
            continue;
        }
        // A times of zero marks a spent rule, and a negative times never runs out. kAnyCommand
        // matches every command.
        if (rule.times != 0 && (rule.command == kAnyCommand || rule.command == command)) {
            // A skip swallows this match without a fault and ends the search, so later rules and
            // random faults are not tried. With skip 1 and times 2, the first match passes and the
            // next two are faulted.
            if (rule.skip > 0) {
                --rule.skip;
                return std::nullopt;
            }
            if (rule.times > 0) {
                --rule.times;
            }
            return rule.fault;
        }
    }
    // Random faults are drawn only at the Echo and Answer stages, and only when no rule matched.
    if (stage == Stage::Echo && random_.rate > 0 && Among(random_.kinds, FaultKind::EchoAltered) &&
        std::uniform_real_distribution<double>(0, 1)(rng_) < random_.rate) {
        return Fault{FaultKind::EchoAltered, {}};
    }
    if (stage == Stage::Answer && random_.rate > 0 &&
        std::uniform_real_distribution<double>(0, 1)(rng_) < random_.rate) {
        // One draw decides whether a fault happens, and a second picks uniformly among the listed
        // answer-stage kinds. If none are listed, there is no fault.
        std::vector<FaultKind> kinds;
        std::copy_if(random_.kinds.begin(), random_.kinds.end(), std::back_inserter(kinds),
                     [&](FaultKind k) { return stageOf(k) == Stage::Answer; });
        if (!kinds.empty()) {
            return Fault{kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng_)],
                         {}};
        }
    }
    return std::nullopt;
}

std::vector<Emission> Line::Answer(Terminal& t, int command, Frame reply, Clock::time_point due) {
    const auto fault = PickFault(t, command, Stage::Answer);
    if (!fault) {
        // With no fault, the reply goes out unchanged at its due time.
        return {{due, EncodeFrame(reply)}};
    }
    Note(std::string("fault ") + FaultKindName(fault->kind) + " on terminal " +
         std::to_string(t.State().address));
    switch (fault->kind) {
        case FaultKind::Silence:
            return {};
        case FaultKind::Late:
            // Shifts the whole reply by arg milliseconds, 500 by default.
            return {{due + std::chrono::milliseconds(fault->arg.value_or(kDefaultLateMs)),
                     EncodeFrame(reply)}};
        case FaultKind::BadChecksum: {
            auto bytes = EncodeFrame(reply);
            // Inverting changes every bit of the checksum byte, so it can never still match.
            bytes.back() ^= 0xFF;
            return {{due, bytes}};
        }
        case FaultKind::WrongFunction: {
            Frame wrong = reply;
            // The wrong function goes out first and the correct reply follows at the same due
            // time. By default the low bit of the function is flipped.
            wrong.function = static_cast<uint8_t>(fault->arg.value_or(reply.function ^ 0x01));
            return {{due, EncodeFrame(wrong)}, {due, EncodeFrame(reply)}};
        }
        case FaultKind::WrongEcho:
            // Only these reply shapes are altered, and any other reply goes out unchanged.
            if (reply.function == 0x61 && !reply.data.empty()) {
                // By default one is added to the first data byte.
                reply.data[0] = static_cast<uint8_t>(fault->arg.value_or(reply.data[0] + 1));
            } else if (IsBlockReply(reply.function) && reply.data.size() >= 4) {
                reply.data[0] ^= 0x01;  // echo a neighbouring offset
            }
            return {{due, EncodeFrame(reply)}};
        case FaultKind::ShortFrame: {
            auto bytes = EncodeFrame(reply);
            // At least one byte is cut and at least one is kept. A 3-byte reply with arg 5, for
            // example, is cut by 2 down to 1 byte.
            const size_t cut = std::clamp<size_t>(static_cast<size_t>(fault->arg.value_or(1)), 1,
                                                  bytes.size() - 1);
            bytes.resize(bytes.size() - cut);
            return {{due, bytes}};
        }
        case FaultKind::LongFrame: {
            // Pads with zeros to at least one byte more than the reply, within 61 to 255. With no
            // arg, 10 data bytes become 61 and 100 data bytes become 101.
            const size_t want = std::clamp<size_t>(
                std::max<size_t>(static_cast<size_t>(fault->arg.value_or(kMinLongData)),
                                 reply.data.size() + 1),
                kMinLongData, 255);
            reply.data.resize(want, 0x00);
            return {{due, EncodeFrame(reply)}};
        }
        case FaultKind::DropConnection:
            // An emission with no bytes and its third field set to true.
            return {{due, {}, true}};
        case FaultKind::Noise:
            // The reply bytes go out garbled at the normal time, marked as noise.
            return {{due, Garbled(EncodeFrame(reply)), false, Arrival::Noise}};
        case FaultKind::Duplicate:
            return {{due, EncodeFrame(reply)},
                    {due + std::chrono::milliseconds(fault->arg.value_or(0)), EncodeFrame(reply)}};
        case FaultKind::UnansweredCommand:
        case FaultKind::LostRequest:
        case FaultKind::EchoAltered:
            // These kinds act at other stages or in ConverterAnswers, so here the reply goes out
            // unchanged.
            break;
    }
    return {{due, EncodeFrame(reply)}};
}

Terminal* Line::Selected(Clock::time_point now) {
    for (auto& [a, t] : terminals_) {
        // A terminal in the middle of a restart does not count as selected, even with its flag
        // set.
        if (t.State().selected && !t.Restarting(now)) {
            return &t;
        }
    }
    return nullptr;
}

void Line::OnFrame(const FrameParser::Result& r, Clock::time_point now,
                   std::vector<Emission>& out) {
    using Outcome = FrameParser::Outcome;
    // Anything other than a decoded frame is only traced, and no terminal sees it.
    if (r.outcome != Outcome::Frame) {
        Note(r.outcome == Outcome::BadChecksum ? "bad checksum, ignored"
             : r.outcome == Outcome::TooLong   ? "too long, ignored"
                                               : "incomplete, dropped",
             r.raw, TraceEvent::Kind::FrameIn);
        return;
    }
    Terminal* t = Selected(now);
    if (!t) {
        Note("no terminal selected", r.raw, TraceEvent::Kind::FrameIn);
        return;
    }
    // A Request-stage fault drops the frame before Handle is called, so the terminal's state does
    // not change.
    if (PickFault(*t, r.frame.function, Stage::Request)) {
        Note("lost on its way to terminal " + std::to_string(t->State().address) + " (fault)",
             r.raw, TraceEvent::Kind::FrameIn);
        return;
    }
    Note("to terminal " + std::to_string(t->State().address), r.raw, TraceEvent::Kind::FrameIn);
    const Response resp = t->Handle(r.frame, std::chrono::system_clock::now());
    // A refused request gets no reply at all, and only the terminal's error code is traced.
    if (!resp.reply) {
        Note("refused, error " + Hex(t->State().errorCode));
        return;
    }
    // The reply is due after the request's own transmission time plus the terminal's delay. At
    // 9600 baud, a 5-byte frame with no delay gives about 5.7 ms.
    const auto due = now + ByteTime() * r.raw.size() + resp.delay;
    auto answer = Answer(*t, r.frame.function, *resp.reply, due);
    out.insert(out.end(), answer.begin(), answer.end());
    if (resp.restartAfter) {
        // The restart is counted from the normal due time and ignores any delay a fault added.
        t->BeginRestart(due + t->State().restartDelay);
        Note("terminal " + std::to_string(t->State().address) + " restarting");
    }
}

void Line::OnAddress(uint8_t b, Clock::time_point now, std::vector<Emission>& out) {
    // A new address abandons any partial frame without an Incomplete trace.
    parser_.Reset();
    Note("", {b}, TraceEvent::Kind::AddressIn);
    Terminal* addressed = nullptr;
    for (auto& [a, t] : terminals_) {
        // A restarting terminal keeps its selected flag unchanged.
        if (t.Restarting(now)) {
            continue;
        }
        // Only the matching terminal ends up selected, so an unknown address deselects every
        // terminal that is not restarting.
        t.State().selected = (a == b);
        if (a == b) {
            addressed = &t;
        }
    }
    if (addressed) {
        // The addressed terminal answers with its state frame one byte time later. Passing
        // kStatePoll as the command lets fault rules target this answer.
        auto answer = Answer(*addressed, kStatePoll, addressed->StateFrame(), now + ByteTime());
        out.insert(out.end(), answer.begin(), answer.end());
    }
}

uint8_t Line::EchoByte(uint8_t b, bool address, Clock::time_point now) {
    // Each address byte and each frame is one echo, whose fault is picked when it starts:
    // for the terminal addressed, or for the one selected when the frame starts.
    if (address) {
        // echoFrames_ finds frame boundaries the same way parser_ does, so echo faults line up
        // with frames. An address byte resets it.
        echoFrames_.Reset();
        const auto it = terminals_.find(b);
        echoFault_ =
            it != terminals_.end() ? PickFault(it->second, kStatePoll, Stage::Echo) : std::nullopt;
        echoPos_ = 0;
    } else {
        // Starts is checked before Push, so the fault is chosen at the frame's first byte.
        if (echoFrames_.Starts(now)) {
            Terminal* t = Selected(now);
            echoFault_ = t ? PickFault(*t, b, Stage::Echo) : std::nullopt;
            echoPos_ = 0;
        }
        echoFrames_.Push(b, now);
    }
    // arg is the position of the byte to alter, 0 by default. With arg 2, the low bit of the third
    // echoed byte is flipped. At most one byte per echo changes.
    const bool altered = echoFault_ && echoFault_->arg.value_or(0) == echoPos_;
    ++echoPos_;
    if (!altered) {
        return b;
    }
    Note(std::string("fault ") + FaultKindName(FaultKind::EchoAltered) + " at echo byte " +
         std::to_string(echoPos_ - 1));
    return static_cast<uint8_t>(b ^ 0x01);
}

void Line::OffRate(uint8_t b, Clock::time_point now, std::vector<Emission>& out) {
    const auto it = terminals_.find(b);
    // Noise comes only when it is enabled, and only for a known terminal that is not restarting.
    // Selection is left as it was.
    if (!config_.noiseOffRate || it == terminals_.end() || it->second.Restarting(now)) {
        return;
    }
    out.push_back(
        {now + ByteTime(), Garbled(EncodeFrame(it->second.StateFrame())), false, Arrival::Noise});
}

// A byte that fails its framing is read as garbage: none of the reply's own values survive.
std::vector<uint8_t> Line::Garbled(std::vector<uint8_t> bytes) {
    // The length is kept, and XOR with a value from 1 to 255 never leaves a byte as it was.
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(b ^ std::uniform_int_distribution<int>(1, 255)(rng_));
    return bytes;
}

std::vector<Emission> Line::Receive(std::span<const uint8_t> bytes, bool address,
                                    Clock::time_point now, std::optional<int> consoleBaud) {
    std::lock_guard lock(mutex_);
    std::vector<Emission> out;
    // One echo emission at now covers the whole call.
    Emission echo{now, {}, false, Arrival::Echo};
    // A byte is heard when no rate is enforced, when the console's rate is unknown, or when the
    // two rates match.
    const bool heard = config_.onlyBaud == 0 || !consoleBaud || *consoleBaud == config_.onlyBaud;
    if (!heard) {
        Note("not heard: sent at " + std::to_string(*consoleBaud) +
                 " baud, the terminals listen at " + std::to_string(config_.onlyBaud),
             std::vector<uint8_t>(bytes.begin(), bytes.end()),
             address ? TraceEvent::Kind::AddressIn : TraceEvent::Kind::FrameIn);
    }
    // The address flag covers the whole span, so either every byte is a separate address or every
    // byte is frame data.
    for (uint8_t b : bytes) {
        if (config_.echo) {
            // The echo is made even for bytes the terminals do not hear.
            echo.bytes.push_back(EchoByte(b, address, now));
        }
        if (!heard) {
            if (address) {
                // Unheard data bytes are dropped without touching parser_.
                OffRate(b, now, out);
            }
        } else if (address) {
            OnAddress(b, now, out);
        } else if (auto r = parser_.Push(b, now)) {
            OnFrame(*r, now, out);
        }
    }
    if (!echo.bytes.empty()) {
        // Placed at the front so that the echo comes before any reply due at the same time.
        out.insert(out.begin(), std::move(echo));
    }
    return out;
}

}  // namespace vktm::sim
