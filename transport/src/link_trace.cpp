#include "link_trace.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trelkon {
namespace {

// Time stamps count from the first use in the process, so lines of all links line up.
double SecondsSinceStart() {
    static const auto origin = std::chrono::steady_clock::now();
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - origin;
    return since.count();
}

void AppendHex(std::string& out, const uint8_t* bytes, size_t n) {
    char hex[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(hex, sizeof hex, " %02X", bytes[i]);
        out += hex;
    }
}

void AppendShort(std::string& out, size_t done, size_t wanted) {
    if (done < wanted) {
        out += " (short: " + std::to_string(done) + " of " + std::to_string(wanted) + ")";
    }
}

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

}  // namespace

LinkTrace LinkTrace::FromEnvironment() {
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
                                    size_t parity_errors) {
    std::string text = "RX      ";
    AppendHex(text, bytes, got);
    AppendShort(text, got, wanted);
    if (parity_errors > 0)
        text += " (parity errors: " + std::to_string(parity_errors) + ")";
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

void LinkTrace::Sent(TraceParity parity, const uint8_t* bytes, size_t done, size_t wanted) const {
    if (enabled())
        Emit(SentText(parity, bytes, done, wanted));
}

void LinkTrace::Received(const uint8_t* bytes, size_t got, size_t wanted,
                         size_t parity_errors) const {
    if (enabled())
        Emit(ReceivedText(bytes, got, wanted, parity_errors));
}

void LinkTrace::Control(std::string_view command, std::optional<uint8_t> answer) const {
    if (enabled())
        Emit(ControlText(command, answer));
}

// One write per line keeps lines of several links whole. A trace that cannot be written is
// dropped: it must never change what the link does.
void LinkTrace::Emit(const std::string& text) const {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%9.3f ", SecondsSinceStart());
    const std::string line = stamp + text + "\n";
    size_t done = 0;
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
