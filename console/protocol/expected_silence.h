// Polls whose silence is expected: a line scan asks addresses where no terminal may be. While
// a scope lives, the traffic of the session's link marks an address that stays silent as a
// silence, not as a fault.
#pragma once

#include "link_session.h"

class ExpectedSilence {
  public:
    explicit ExpectedSilence(LinkSession& session);
    ~ExpectedSilence();
    ExpectedSilence(const ExpectedSilence&) = delete;
    ExpectedSilence& operator=(const ExpectedSilence&) = delete;

  private:
    LinkSession& session_;
};
