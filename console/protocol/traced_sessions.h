// The sessions whose link traffic a trace consumer shows, so that it can tell a scan's
// silences from faults. The link reports its traffic on the thread that drives it, so an event
// belongs to the session made on the thread it arrives on.
#pragma once

#include <mutex>
#include <vector>

#include "link_session.h"

class TracedSessions {
  public:
    // Watches `session` while it lives.
    class Entry {
      public:
        Entry(TracedSessions& traced, const LinkSession& session);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

      private:
        TracedSessions& traced_;
        const LinkSession& session_;
    };

    // True when the watched session the calling thread drives is inside an ExpectedSilence
    // scope; safe on any thread.
    bool SilenceExpectedHere() const;

  private:
    mutable std::mutex mutex_;
    std::vector<const LinkSession*> sessions_;
};
