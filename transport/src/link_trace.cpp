/*
 * Formats each link event as one text line and one TrelkonTraceEvent, then writes the line to the
 * link's descriptor and hands the event to the process-wide sink. Hold and Release gather several
 * reads into one RX line. Sent and Opened flush held reads first so lines keep their order. Each
 * output goes through Emit, which stamps the time and tolerates failed writes.
 */
#include "link_trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace trelkon {
namespace {

// Time stamps count from the first use in the process, so lines of all links line up.
double SecondsSinceStart() {
    // A function-local static is set on the first call, and that initialisation is thread-safe, so
    // every link measures from the same origin.
    static const auto origin = std::chrono::steady_clock::now();
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - origin;
    return since.count();
}

void AppendHex(std::string& out, const uint8_t* bytes, size_t n) {
    // " %02X" writes three characters plus the terminator, so four bytes suffice; for example,
    // 0x0A becomes " 0A".
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        out += hex;
    }
}

// For example, done=1 and wanted=3 appends " (short: 1 of 3)"; a done count at or above wanted
// adds nothing.
void AppendShort(std::string& out, size_t done, size_t wanted) {
    if (done < wanted) {
        out += " (short: " + std::to_string(done) + " of " + std::to_string(wanted) + ")";
    }
}

// Every label is five characters wide, so the hex columns of TX lines line up whatever the parity.
const char* ParityLabel(TraceParity parity) {
    switch (parity) {
        case TraceParity::Mark:
            return "mark ";
        case TraceParity::Space:
            return "space";
        case TraceParity::Unknown:
            break;
    }
    return "?    ";
}

int ParityKind(TraceParity parity) {
    switch (parity) {
        case TraceParity::Mark:
            return TRELKON_PARITY_MARK;
        case TraceParity::Space:
            return TRELKON_PARITY_SPACE;
        case TraceParity::Unknown:
            break;
    }
    return TRELKON_PARITY_UNKNOWN;
}

// An event for a group of line bytes: sent, received or dropped.
TrelkonTraceEvent BytesEvent(int kind, int parity, const uint8_t* bytes, size_t count,
                             size_t wanted) {
    // Zero-initialised, so unset fields read as 0 or null; an answer of -1 marks that no answer
    // byte applies.
    TrelkonTraceEvent event{};
    event.kind = kind;
    event.parity = parity;
    event.bytes = bytes;
    event.count = count;
    event.wanted = wanted;
    event.answer = -1;
    return event;
}

// The sink is called under the lock, so that replacing it waits for a call in progress.
std::mutex g_sinkMutex;
// g_sinkSet lets Emit skip the mutex when no sink is set; the sink pointer itself is checked again
// under the lock.
TrelkonTraceSink g_sink = nullptr;
void* g_sinkContext = nullptr;
std::atomic<bool> g_sinkSet{false};

}  // namespace

bool LinkTrace::enabled() const {
    // Muting silences both outputs; otherwise the trace is on when a descriptor is open or a sink
    // is set.
    return !muted_ && (fd_ >= 0 || g_sinkSet.load(std::memory_order_relaxed));
}

LinkTrace LinkTrace::FromEnvironment() {
    // Only the exact value "1" turns tracing on; "true" or "01" leave it off.
    const char* value = std::getenv("VKTM_LINK_TRACE");
    if (value == nullptr || std::strcmp(value, "1") != 0)
        return LinkTrace();
    SecondsSinceStart();  // start the clock no later than the first link object
    return LinkTrace(STDERR_FILENO);
}

std::string LinkTrace::SentText(TraceParity parity, const uint8_t* bytes, size_t done,
                                size_t wanted) {
    std::string text = std::string("TX ") + ParityLabel(parity);
    AppendHex(text, bytes, done);
    AppendShort(text, done, wanted);
    return text;
}

std::string LinkTrace::ReceivedText(const uint8_t* bytes, size_t got, size_t wanted,
                                    size_t parity_errors, bool closed) {
    // Padded to the width of "TX mark " so RX hex lines up with TX hex.
    std::string text = "RX      ";
    AppendHex(text, bytes, got);
    AppendShort(text, got, wanted);
    if (parity_errors > 0)
        text += " (parity errors: " + std::to_string(parity_errors) + ")";
    if (closed)
        text += " (closed by peer)";
    return text;
}

std::string LinkTrace::ControlText(std::string_view command, std::optional<uint8_t> answer) {
    std::string text = "CTL " + std::string(command) + " ->";
    if (answer) {
        AppendHex(text, &*answer, 1);
    } else {
        text += " none";
    }
    return text;
}

std::string LinkTrace::SettingText(std::string_view asked,
                                   std::optional<std::string_view> acknowledged) {
    return "CTL " + std::string(asked) + " -> " +
           (acknowledged ? std::string(*acknowledged) : std::string("none"));
}

std::string LinkTrace::EchoText(bool echoes, std::string_view why) {
    return std::string("ECHO auto -> ") + (echoes ? "yes" : "no") + " (" + std::string(why) + ")";
}

void LinkTrace::Sent(TraceParity parity, const uint8_t* bytes, size_t done, size_t wanted) {
    if (!enabled())
        return;
    // Held reads are flushed first, so an earlier reply line comes out before this send's line.
    Release();
    Emit(SentText(parity, bytes, done, wanted),
         BytesEvent(TRELKON_TRACE_SENT, ParityKind(parity), bytes, done, wanted));
}

void LinkTrace::Received(const uint8_t* bytes, size_t got, size_t wanted, size_t parity_errors,
                         bool closed) {
    if (!enabled())
        return;
    // While held, reads accumulate: parity errors add up, a close stays set, and the shortfall is
    // replaced by the latest read's.
    if (held_.on) {
        held_.read = true;
        held_.bytes.insert(held_.bytes.end(), bytes, bytes + got);
        // For example, a read of 3 of 5 sets the shortfall to 2; a later read of 4 of 4 resets it
        // to 0.
        held_.shortfall = wanted > got ? wanted - got : 0;
        held_.parity_errors += parity_errors;
        held_.closed = held_.closed || closed;
        return;
    }
    TrelkonTraceEvent event =
        BytesEvent(TRELKON_TRACE_RECEIVED, TRELKON_PARITY_UNKNOWN, bytes, got, wanted);
    event.parity_errors = parity_errors;
    event.closed = closed ? 1 : 0;
    Emit(ReceivedText(bytes, got, wanted, parity_errors, closed), event);
}

void LinkTrace::Control(std::string_view command, std::optional<uint8_t> answer) const {
    if (!enabled())
        return;
    TrelkonTraceEvent event{};
    event.kind = TRELKON_TRACE_CONTROL;
    event.parity = TRELKON_PARITY_UNKNOWN;
    event.command = command.data();
    event.command_length = command.size();
    event.answer = answer ? *answer : -1;
    Emit(ControlText(command, answer), event);
}

void LinkTrace::Setting(std::string_view asked, std::optional<std::string_view> acknowledged,
                        std::optional<uint8_t> last_byte) const {
    if (!enabled())
        return;
    TrelkonTraceEvent event{};
    event.kind = TRELKON_TRACE_SETTING;
    event.parity = TRELKON_PARITY_UNKNOWN;
    event.command = asked.data();
    event.command_length = asked.size();
    event.answer = last_byte ? *last_byte : -1;
    if (acknowledged) {
        event.reply = acknowledged->data();
        event.reply_length = acknowledged->size();
    }
    Emit(SettingText(asked, acknowledged), event);
}

void LinkTrace::Hold() {
    // Hold takes effect only when enabled, so a silent trace never gathers bytes.
    if (enabled())
        held_.on = true;
}

void LinkTrace::Release() {
    // held_ is reset before Received is called, so that call sees the hold off and emits the line
    // instead of holding the bytes again.
    Held held = std::move(held_);
    held_ = Held{};
    if (held.read) {
        // The wanted count is rebuilt as the gathered total plus the last shortfall; for example,
        // 6 bytes with a shortfall of 2 gives "(short: 6 of 8)".
        Received(held.bytes.data(), held.bytes.size(), held.bytes.size() + held.shortfall,
                 held.parity_errors, held.closed);
    }
}

void LinkTrace::Opened(std::string_view what) {
    if (!enabled())
        return;
    Release();
    TrelkonTraceEvent event{};
    event.kind = TRELKON_TRACE_OPENED;
    event.parity = TRELKON_PARITY_UNKNOWN;
    event.answer = -1;
    Emit("OPEN " + std::string(what), event);
}

void LinkTrace::Discarded(const uint8_t* bytes, size_t n) {
    if (!enabled())
        return;
    std::string text = "DROP    ";
    AppendHex(text, bytes, n);
    // wanted equals n, so a DROP line never reports itself as short.
    Emit(text + " (late, discarded)",
         BytesEvent(TRELKON_TRACE_DISCARDED, TRELKON_PARITY_UNKNOWN, bytes, n, n));
}

void LinkTrace::EchoDecided(bool echoes, std::string_view why) {
    if (!enabled())
        return;
    const std::string_view verdict = echoes ? "yes" : "no";
    TrelkonTraceEvent event{};
    event.kind = TRELKON_TRACE_ECHO;
    event.parity = TRELKON_PARITY_UNKNOWN;
    event.command = verdict.data();
    event.command_length = verdict.size();
    event.reply = why.data();
    event.reply_length = why.size();
    event.answer = -1;
    Emit(EchoText(echoes, why), event);
}

// One write per line keeps lines of several links whole. A trace that cannot be written is
// dropped: it must never change what the link does.
void LinkTrace::Emit(const std::string& text, TrelkonTraceEvent event) const {
    event.link = this;
    event.seconds = SecondsSinceStart();
    // The event's text, and any byte or string pointers in it, point into storage that lives only
    // for this call, so a sink must copy what it keeps.
    event.text = text.c_str();
    // The relaxed flag is only a hint; the real check is g_sink under the lock, which
    // TrelkonSetTraceSink also takes.
    if (g_sinkSet.load(std::memory_order_relaxed)) {
        std::lock_guard lock(g_sinkMutex);
        if (g_sink)
            g_sink(&event, g_sinkContext);
    }
    if (fd_ < 0)
        return;
    char stamp[32];
    // Seconds with millisecond precision, right-aligned in nine characters.
    std::snprintf(stamp, sizeof stamp, "%9.3f ", event.seconds);
    // The stamp, text and newline are joined first, so one write normally carries the whole line.
    const std::string line = stamp + text + "\n";
    size_t done = 0;
    // Partial writes continue from where they stopped and EINTR is retried; any other error, or a
    // zero return, abandons the line without telling the link.
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

}  // namespace trelkon

extern "C" __attribute__((visibility("default"))) void TrelkonSetTraceSink(TrelkonTraceSink sink,
                                                                           void* context) {
    // Because this lock is also held around each sink call in Emit, replacing the sink waits for
    // any call in progress.
    std::lock_guard lock(trelkon::g_sinkMutex);
    trelkon::g_sink = sink;
    trelkon::g_sinkContext = context;
    // A null sink clears the flag, so Emit skips the lock again.
    trelkon::g_sinkSet.store(sink != nullptr, std::memory_order_relaxed);
}
