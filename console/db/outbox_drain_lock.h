// The one drain of an outbox at a time: a lock on the file beside it ("<outbox>.lock"), held
// for the whole drain and let go when the process ends, however it ends.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "record_file_writer.h"

class OutboxDrainLock {
  public:
    explicit OutboxDrainLock(std::string outboxPath);
    ~OutboxDrainLock();
    OutboxDrainLock(const OutboxDrainLock&) = delete;
    OutboxDrainLock& operator=(const OutboxDrainLock&) = delete;

    // Waits at most `wait` for another drain to end. None when this one holds the lock; error
    // EWOULDBLOCK when another drain kept it all along, and the reason in words.
    std::optional<RecordFileFailure> Take(std::chrono::milliseconds wait);
    bool Held() const { return fd_ >= 0; }

  private:
    const std::string path_;  // the lock file
    int fd_ = -1;
};
