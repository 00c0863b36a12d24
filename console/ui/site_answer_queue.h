// The answers of a round of "站点" on their way from the lines' threads to the window, which
// takes them in batches on a timer: an event and a row update per answer would stall the
// window when a thousand terminals answer at once.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "site_round.h"

class SiteAnswerQueue {
  public:
    // From any thread.
    void Push(const SiteAnswer& answer) {
        const std::lock_guard lock(mutex_);
        answers_.push_back(answer);
    }
    // Every answer pushed since the last call, in the order they came.
    std::vector<SiteAnswer> Take() {
        std::vector<SiteAnswer> taken;
        const std::lock_guard lock(mutex_);
        taken.swap(answers_);
        return taken;
    }

  private:
    std::mutex mutex_;
    std::vector<SiteAnswer> answers_;  // guarded by mutex_
};
