// The buses this process has open, one holder each (keyed as line_bus.h keys them): the main
// window's action and each line of a many-line run take the bus before opening its link and
// give it back after closing, so one process never opens one bus twice (the second connection
// would take the first one's over).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>

class BusClaims;

// A bus held until this goes; empty when the bus was not taken.
class BusClaim {
  public:
    BusClaim() = default;
    ~BusClaim();
    BusClaim(BusClaim&& other) noexcept;
    BusClaim& operator=(BusClaim&& other) noexcept;
    BusClaim(const BusClaim&) = delete;
    BusClaim& operator=(const BusClaim&) = delete;

    explicit operator bool() const { return claims_ != nullptr; }

  private:
    friend class BusClaims;
    BusClaim(BusClaims* claims, std::string key) : claims_(claims), key_(std::move(key)) {}
    void Release();

    BusClaims* claims_ = nullptr;
    std::string key_;
};

class BusClaims {
  public:
    // The process's one registry.
    static BusClaims& Process();

    // Takes `key` when it is free, waiting for it up to `wait` unless `stop` says to give up
    // (asked every few tens of milliseconds); an empty claim when the bus stayed taken.
    BusClaim Take(const std::string& key, std::chrono::milliseconds wait = {},
                  const std::function<bool()>& stop = {});
    bool Held(const std::string& key) const;

  private:
    friend class BusClaim;
    void Release(const std::string& key);

    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> held_;  // guarded by mutex_
};
