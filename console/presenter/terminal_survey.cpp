#include "terminal_survey.h"

#include <cmath>
#include <exception>

#include "expected_silence.h"
#include "line_scan.h"
#include "runtime/comerror.h"
#include "runtime/datetime.h"
#include "terminal_operations.h"

bool TerminalSurvey::NeedsAttention(double maxDriftSeconds) const {
    return !answered || errorCode != 0 || !failure.empty() || clockUnreadable ||
           (driftSeconds && std::fabs(*driftSeconds) > maxDriftSeconds);
}

namespace {

constexpr double kSecondsPerDay = 86400.0;

void Survey(CTerminalProtocol& protocol, TerminalSurvey& s, const std::function<bool()>& stopped) {
    TerminalError error;
    {
        // A listed address may have no terminal (yet): its silence is not a fault.
        const ExpectedSilence silence(protocol.Session());
        const int baud = static_cast<int>(protocol.LineFacts().baud);
        s.answered = protocol.GetState(s.address, &error, FullScanWaitMs(baud)) == 1;
    }
    if (!s.answered)
        return;
    s.errorCode = error.errorCode;
    s.requestCode = error.requestCode;
    if (stopped())
        return;
    USHORT version = 0;
    if (protocol.GetVersion(version))
        s.version = version;
    if (stopped())
        return;
    std::array<ULONG, 2> gid{};
    if (protocol.GetGID(gid))
        s.gid = gid;
    if (stopped())
        return;
    DATE clock = 0;
    ClockReading reading;
    const int read = protocol.GetDateTime(clock, &reading);
    // Taken at once: every moment later would count as drift.
    const DATE now = CurrentLocalDate();
    if (read && reading.valid) {
        s.clock = clock;
        // The terminal's clock counts whole seconds: ours is cut to the second as well, so a
        // clock in step reads 0, not -1 whenever our fraction passes half a second.
        const double terminalSeconds = std::round(clock * kSecondsPerDay);
        const double ourSeconds = std::floor(now * kSecondsPerDay + 1e-6);
        s.driftSeconds = terminalSeconds - ourSeconds;
    } else if (!stopped()) {
        s.clockUnreadable = true;  // a stop may have cut the exchange: then nothing is known
    }
}

}  // namespace

TerminalSurvey SurveyTerminal(TerminalOperations& ops, const std::string& line, int address,
                              const std::function<bool()>& stop) {
    TerminalSurvey s;
    s.line = line;
    s.address = address;
    const auto stopped = [&] { return stop && stop(); };
    try {
        Survey(ops.Protocol(), s, stopped);
    } catch (const _com_error& e) {
        s.failure = e.ErrorMessage();
    } catch (const std::exception& e) {
        s.failure = e.what();
    }
    return s;
}
