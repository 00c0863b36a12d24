#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "sim/clock.h"
#include "sim/emission.h"

namespace vktm::sim {

// What an endpoint still has to send, in order of due time. With pacing, bytes leave one
// byte-time apart and one answer finishes before the next starts, as on a real line.
class OutputQueue {
  public:
    // Returns false when the bytes can go nowhere any more (connection gone).
    using Writer = std::function<bool(std::span<const uint8_t>, Arrival)>;
    using Dropper = std::function<void()>;

    explicit OutputQueue(std::chrono::nanoseconds byteTime) : byteTime_(byteTime) {}

    void Add(const std::vector<Emission>& emissions);
    // Sends what is due at `now`. A drop, or a writer that fails, discards what was queued.
    // Neither callback may touch the queue.
    void Flush(Clock::time_point now, const Writer& write, const Dropper& drop);
    std::optional<Clock::time_point> NextDue() const;
    void Clear() { pending_.clear(); }

  private:
    struct Pending {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        bool drop = false;
        Arrival arrival = Arrival::Clean;
    };
    std::chrono::nanoseconds byteTime_;
    std::vector<Pending> pending_;
};

}  // namespace vktm::sim
