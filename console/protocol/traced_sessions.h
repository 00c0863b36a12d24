// The sessions whose link traffic a trace consumer shows, so that it can tell a scan's
// silences from faults. The link reports its traffic on the thread that drives it, so an event
// belongs to the session made on the thread it arrives on.
#pragma once

#include <mutex>
#include <string>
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

// Names the line the calling thread drives while it lives: a run over many lines drives each
// line from a thread of its own, so a trace consumer names the line of an event by the thread
// it arrives on.
class TracedLine {
  public:
    explicit TracedLine(std::string name);
    ~TracedLine();
    TracedLine(const TracedLine&) = delete;
    TracedLine& operator=(const TracedLine&) = delete;

    // The calling thread's line; empty on a thread that drives no named line.
    static const std::string& Here();

  private:
    std::string previous_;
};
