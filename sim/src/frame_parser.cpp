/*
 * Splits a byte stream into frames by their length byte and treats a silence longer than gap_ as
 * the end of a frame. Each Push returns at most one result: a decoded frame, a bad checksum, an
 * oversized length, or a partial frame abandoned at the gap.
 */
#include "sim/frame_parser.h"

namespace vktm::sim {

FrameParser::FrameParser(size_t maxData, std::chrono::milliseconds gap)
    : maxData_(maxData), gap_(gap) {}

void FrameParser::Reset() {
    buffer_.clear();
    skipping_ = false;
}

bool FrameParser::Starts(Clock::time_point now) const {
    const bool pending = skipping_ || !buffer_.empty();
    // True when the next byte would start a new frame, meaning nothing is pending or the line has
    // been quiet for longer than the gap.
    return !pending || now - last_ > gap_;
}

std::optional<FrameParser::Result> FrameParser::Push(uint8_t byte, Clock::time_point now) {
    std::optional<Result> dropped;
    const bool pending = skipping_ || !buffer_.empty();
    if (pending && now - last_ > gap_) {
        if (!skipping_) {
            // Bytes being skipped after a TooLong result are not reported a second time.
            dropped = Result{Outcome::Incomplete, {}, buffer_};
        }
        Reset();
    }
    // last_ moves on every byte, skipped ones included, so an oversized frame is skipped until the
    // line stays quiet for the gap.
    last_ = now;
    if (skipping_) {
        return dropped;
    }
    buffer_.push_back(byte);
    if (buffer_.size() == 2 && buffer_[1] > maxData_) {
        // Longer than the terminal's receive buffer: ignore the rest of it until the line
        // goes quiet or an address byte comes.
        Result r{Outcome::TooLong, {}, buffer_};
        buffer_.clear();
        skipping_ = true;
        return dropped ? dropped : std::optional<Result>(r);
    }
    // A frame is complete at length + 3 bytes. A length byte of 2, for example, ends the frame at
    // 5 bytes.
    if (buffer_.size() >= 2 && buffer_.size() == static_cast<size_t>(buffer_[1]) + 3) {
        Result r{Outcome::Frame, {}, buffer_};
        if (!DecodeFrame(buffer_, r.frame)) {
            r.outcome = Outcome::BadChecksum;
        }
        buffer_.clear();
        // After a gap reset the buffer holds one byte, so neither this case nor TooLong can fire
        // together with dropped, and no result is lost.
        return dropped ? dropped : std::optional<Result>(r);
    }
    return dropped;
}

}  // namespace vktm::sim
