/*
 * Keeps an endpoint's outgoing emissions in order of due time and releases them as time passes.
 * Add places each emission after every entry due no later than it. Flush sends whatever is due, at
 * most one byte-time's worth per elapsed byte-time when pacing is on. NextDue tells the caller's
 * poll loop when to wake next.
 */
#include "output_queue.h"

#include <algorithm>

namespace vktm::sim {

void OutputQueue::Add(const std::vector<Emission>& emissions) {
    for (const auto& e : emissions) {
        // Equal due times keep their order; an answer already on its way is not overtaken.
        auto from = pending_.begin();
        if (from != pending_.end() && from->sent > 0) {
            ++from;
        }
        // A paced byte has arrived once its last bit is on the wire.
        const auto due = e.dropConnection ? e.due : e.due + byteTime_;
        const auto at =
            std::upper_bound(from, pending_.end(), due,
                             [](Clock::time_point t, const Pending& p) { return t < p.due; });
        pending_.insert(at, Pending{due, e.bytes, 0, e.dropConnection, e.arrival});
    }
}

void OutputQueue::Flush(Clock::time_point now, const Writer& write, const Dropper& drop) {
    while (!pending_.empty() && pending_.front().due <= now) {
        Pending& p = pending_.front();
        if (p.drop) {
            pending_.clear();
            drop();
            return;
        }
        size_t n = p.bytes.size() - p.sent;
        if (byteTime_.count() > 0) {
            // With a 1 ms byte time and now 2.5 ms past due, n is at most 1 + 2 = 3. The remaining
            // bytes wait for later calls, which resume at p.sent.
            n = std::min<size_t>(n, 1 + static_cast<size_t>((now - p.due) / byteTime_));
        }
        if (n > 0 && !write(std::span<const uint8_t>(p.bytes.data() + p.sent, n), p.arrival)) {
            pending_.clear();
            return;
        }
        p.sent += n;
        p.due += byteTime_ * static_cast<long>(n);
        if (p.sent < p.bytes.size()) {
            return;
        }
        // The next entry cannot start before this one's last byte has left. An entry due later
        // keeps its own due time.
        const auto lineFree = p.due;
        pending_.erase(pending_.begin());
        if (!pending_.empty() && pending_.front().due < lineFree) {
            pending_.front().due = lineFree;
        }
    }
}

std::optional<Clock::time_point> OutputQueue::NextDue() const {
    if (pending_.empty()) {
        return std::nullopt;
    }
    return pending_.front().due;
}

}  // namespace vktm::sim
