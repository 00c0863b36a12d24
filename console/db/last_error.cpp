/*
 * Holds one process-wide failure text and level behind a single mutex. Set replaces both under the
 * lock, and Text and Level each take the same lock to copy their value out.
 */
#include "last_error.h"

#include <mutex>

namespace {

struct Slot {
    std::mutex lock;
    std::string text;
    int level = 0;
};

// Never destroyed: writers may run during static destruction.
Slot& TheSlot() {
    static Slot* slot = new Slot;
    return *slot;
}

}  // namespace

namespace LastError {

void Set(const std::string& text, int level) {
    Slot& s = TheSlot();
    std::lock_guard guard(s.lock);
    s.text = text;
    s.level = level;
}

std::string Text() {
    Slot& s = TheSlot();
    std::lock_guard guard(s.lock);
    return s.text;
}

int Level() {
    Slot& s = TheSlot();
    std::lock_guard guard(s.lock);
    return s.level;
}

}  // namespace LastError
