// SIGINT and SIGTERM during a run over many lines: the first stops every line between two
// exchanges, a second one ends vktm at once.
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "runtime/interrupt.h"

inline constexpr int kInterrupted = 130;  // as a shell reports a run stopped by Ctrl-C

// SIGINT and SIGTERM are taken by one watcher thread, which calls `stop`; a second one ends
// vktm at once. Made before the lines start, whose threads inherit the blocked signals.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> stop) : stop_run_(std::move(stop)) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);  // the workers inherit the mask
        watcher_ = std::thread([this] { Watch(); });
    }
    ~InterruptWatch() {
        stop_ = true;
        watcher_.join();
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool Interrupted() {
        const std::lock_guard lock(mutex_);
        return interrupted_;
    }

  private:
    void Watch() {
        const timespec tick{0, 100'000'000};
        while (!stop_) {
            const int signal = sigtimedwait(&set_, nullptr, &tick);
            if (signal != SIGINT && signal != SIGTERM)
                continue;
            const std::lock_guard lock(mutex_);
            if (interrupted_)
                std::_Exit(kInterrupted);
            interrupted_ = true;
            RequestInterrupt();  // a link being opened gives up at once
            stop_run_();
        }
    }

    const std::function<void()> stop_run_;
    sigset_t set_{};
    sigset_t previous_{};
    std::mutex mutex_;
    bool interrupted_ = false;
    std::atomic<bool> stop_{false};
    std::thread watcher_;
};

// How a run over many lines went under the watch.
struct WatchedRun {
    bool stopped = false;  // by SIGINT or SIGTERM
    double seconds = 0;
};

// Runs `run` (the lines' threads) with SIGINT and SIGTERM calling `stop`.
inline WatchedRun RunWatched(const std::function<void()>& run, std::function<void()> stop) {
    const auto start = std::chrono::steady_clock::now();
    WatchedRun ran;
    {
        InterruptWatch interrupt(std::move(stop));
        run();
        ran.stopped = interrupt.Interrupted();
    }
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ran;
}
