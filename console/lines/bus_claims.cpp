/*
 * Keeps a process-wide set of held bus keys under one mutex. Take waits on a condition variable
 * until a key is free, then hands back a move-only BusClaim that gives the key back when destroyed
 * or assigned over, waking every waiter.
 */
#include "bus_claims.h"

#include <algorithm>
#include <utility>

namespace {

// How often a waiting Take asks its stop: a cancel is felt within this.
constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

BusClaim::~BusClaim() {
    Release();
}

BusClaim::BusClaim(BusClaim&& other) noexcept
    : claims_(std::exchange(other.claims_, nullptr)), key_(std::move(other.key_)) {}

BusClaim& BusClaim::operator=(BusClaim&& other) noexcept {
    if (this != &other) {
        // The held bus is released first, and the moved-from claim is left empty, so it releases
        // nothing.
        Release();
        claims_ = std::exchange(other.claims_, nullptr);
        key_ = std::move(other.key_);
    }
    return *this;
}

void BusClaim::Release() {
    if (claims_)
        std::exchange(claims_, nullptr)->Release(key_);
}

BusClaims& BusClaims::Process() {
    static BusClaims claims;
    return claims;
}

BusClaim BusClaims::Take(const std::string& key, std::chrono::milliseconds wait,
                         const std::function<bool()>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::unique_lock lock(mutex_);
    while (held_.count(key)) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || (stop && stop()))
            return {};
        // The wait is capped at kStopPoll, so stop is asked even without a release; with the
        // default zero wait, a held key returns an empty claim at once.
        released_.wait_until(lock, std::min(deadline, now + kStopPoll));
    }
    held_.insert(key);
    return BusClaim(this, key);
}

bool BusClaims::Held(const std::string& key) const {
    const std::lock_guard lock(mutex_);
    return held_.count(key) > 0;
}

void BusClaims::Release(const std::string& key) {
    {
        const std::lock_guard lock(mutex_);
        held_.erase(key);
    }
    // Every waiter wakes, since waiters may want different keys.
    released_.notify_all();
}
