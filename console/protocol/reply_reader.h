// Takes the fields of a reply from the end of its data backwards, and never past the start
// of the data: a field that would reach the length or function-code byte is refused.
#pragma once

#include "runtime/comptr.h"
#include "trelkon/interfaces.h"

class ReplyReader {
  public:
    // The frame's cursor must sit at the end of its data (after CheckFrame, or after the data
    // was put).
    explicit ReplyReader(const ComPtr<IFrame>& frame);

    bool Byte(BYTE& value);
    bool Word(USHORT& value);
    bool Long(ULONG& value);
    bool Skip(LONG count);
    LONG remaining() const { return remaining_; }

  private:
    bool Take(VARTYPE vt, LONG width, ULONG& value);

    const ComPtr<IFrame>& frame_;
    LONG remaining_ = 0;
};
