/*
 * Keeps a mutex-guarded list of the link sessions being watched and a per-thread line name, so a
 * trace consumer can tell an expected silence from a fault and name the line an event came from.
 * Entries add and remove sessions; TracedLine scopes set and restore the name.
 */
#include "traced_sessions.h"

#include <algorithm>
#include <thread>
#include <utility>

TracedSessions::Entry::Entry(TracedSessions& traced, const LinkSession& session)
    : traced_(traced), session_(session) {
    const std::lock_guard lock(traced_.mutex_);
    traced_.sessions_.push_back(&session_);
}

TracedSessions::Entry::~Entry() {
    const std::lock_guard lock(traced_.mutex_);
    std::erase(traced_.sessions_, &session_);
}

bool TracedSessions::SilenceExpectedHere() const {
    const auto here = std::this_thread::get_id();
    const std::lock_guard lock(mutex_);
    return std::any_of(sessions_.begin(), sessions_.end(), [&](const LinkSession* s) {
        return s->Driver() == here && s->SilenceExpected();
    });
}

namespace {
thread_local std::string tLine;
}  // namespace

// std::exchange keeps the thread's earlier name so nested scopes restore it; scopes must end in
// reverse order on their own thread.
TracedLine::TracedLine(std::string name) : previous_(std::exchange(tLine, std::move(name))) {}

TracedLine::~TracedLine() {
    tLine = std::move(previous_);
}

const std::string& TracedLine::Here() {
    return tLine;
}
