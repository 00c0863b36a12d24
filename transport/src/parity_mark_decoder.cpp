#include "parity_mark_decoder.h"

namespace trelkon {

size_t ParityMarkDecoder::Decode(const uint8_t* raw, size_t n, uint8_t* out) {
    size_t written = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = raw[i];
        switch (state_) {
            case State::Data:
                if (b == 0xFF) {
                    state_ = State::Escape;
                } else {
                    out[written++] = b;
                }
                break;
            case State::Escape:
                if (b == 0x00) {
                    state_ = State::Marked;
                    break;
                }
                // FF FF is a data byte FF. Nothing else can follow FF; should it, the byte is
                // kept and counted as an error, so one raw byte never gives two data bytes.
                if (b != 0xFF)
                    ++errors_;
                out[written++] = b;
                state_ = State::Data;
                break;
            case State::Marked:
                out[written++] = b;
                ++errors_;
                state_ = State::Data;
                break;
        }
    }
    return written;
}

}  // namespace trelkon
