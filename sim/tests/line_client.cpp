/*
 * Builds framed exchanges on top of the raw send and read of a derived class. A frame is encoded
 * and sent. A reply is read as two header bytes, whose second byte gives how many bytes follow,
 * minus one, and DecodeFrame then checks it.
 */
#include "line_client.h"

#include "sim/frame.h"

namespace simtest {

bool LineClient::SendFrame(const Frame& f) {
    return SendFrameBytes(vktm::sim::EncodeFrame(f));
}

std::optional<Frame> LineClient::ReadFrame(milliseconds timeout) {
    Bytes bytes = Read(2, timeout);
    if (bytes.size() < 2 || bytes[1] >= 61) {
        return std::nullopt;
    }
    const Bytes rest = Read(static_cast<size_t>(bytes[1]) + 1, timeout);
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    Frame f;
    if (!vktm::sim::DecodeFrame(bytes, f)) {
        return std::nullopt;
    }
    return f;
}

std::optional<Frame> LineClient::Poll(uint8_t address, milliseconds timeout) {
    if (!SendAddress(address)) {
        return std::nullopt;
    }
    return ReadFrame(timeout);
}

std::optional<Frame> LineClient::Exchange(const Frame& request, milliseconds timeout) {
    if (!SendFrame(request)) {
        return std::nullopt;
    }
    return ReadFrame(timeout);
}

bool LineClient::Silent(milliseconds quiet) {
    // Asks for a single byte, so any arrival ends the wait early.
    return Read(1, quiet).empty();
}

}  // namespace simtest
