/*
 * Counts the live silence scopes on the session: constructing one adds one, and destroying it
 * takes one away.
 */
#include "expected_silence.h"

// Scopes may nest.
ExpectedSilence::ExpectedSilence(LinkSession& session) : session_(session) {
    ++session_.silenceScopes_;
}

ExpectedSilence::~ExpectedSilence() {
    --session_.silenceScopes_;
}
