#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sim/emission.h"

namespace vktm::sim {

// Writes what the console receives into the master of a pseudo-terminal. Echo and answers
// go as they are. Noise has to reach the console the way its port reports bytes with framing
// errors under PARMRK: FF 00 b. The kernel cannot flag bytes from the master as faulty, and
// while PARMRK is set on the slave it doubles every FF coming from the master, so a written
// FF 00 b would arrive as FF FF 00 b. For noise the writer therefore clears PARMRK on the
// slave, and sets it again when the console next sends (it then waits for an answer and
// changes none of its settings, which a write of the settings here could undo) or before
// clean bytes follow. Before each change it waits (bounded) until the slave's line
// discipline has taken in what was written under the old setting.
class PtyWriter {
  public:
    using Note = std::function<void(const std::string&)>;

    PtyWriter(int masterFd, int slaveFd, Note note)
        : master_(masterFd), slave_(slaveFd), note_(std::move(note)) {}

    // False when the pseudo-terminal did not take all of the bytes (its buffer is full).
    bool Write(std::span<const uint8_t> bytes, Arrival arrival);
    // The console has sent bytes: PARMRK comes back if noise took it away.
    void ConsoleSent() { Restore(); }

  private:
    bool Put(std::span<const uint8_t> wire);
    // Waits until the line discipline has taken in everything written so far.
    void Settle();
    void Restore();
    bool SetIflag(termios t, tcflag_t iflag);

    int master_;
    int slave_;
    Note note_;
    bool cleared_ = false;  // PARMRK cleared by this writer
    tcflag_t clearedIflag_ = 0;
    // Bytes written but perhaps not yet taken in by the line discipline (FF counted twice
    // under PARMRK), and what the slave held unread before the first of those writes.
    size_t unsettled_ = 0;
    size_t unreadBefore_ = 0;
    bool stalled_ = false;  // nobody reads the slave: no more waiting for it
};

}  // namespace vktm::sim
