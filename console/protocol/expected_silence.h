// Polls whose silence is expected: a line scan asks addresses where no terminal may be. While
// a scope lives on a thread, the traffic taken on that thread marks an address that stays
// silent as a silence, not as a fault.
#pragma once

class ExpectedSilence {
  public:
    ExpectedSilence();
    ~ExpectedSilence();
    ExpectedSilence(const ExpectedSilence&) = delete;
    ExpectedSilence& operator=(const ExpectedSilence&) = delete;

    // True on this thread while a scope lives.
    static bool Now();
};
