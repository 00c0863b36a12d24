#include "expected_silence.h"

namespace {

// The link reports its traffic on the thread that drives it, so a thread's own count is
// enough; scopes may nest.
thread_local int g_scopes = 0;

}  // namespace

ExpectedSilence::ExpectedSilence() {
    ++g_scopes;
}

ExpectedSilence::~ExpectedSilence() {
    --g_scopes;
}

bool ExpectedSilence::Now() {
    return g_scopes > 0;
}
