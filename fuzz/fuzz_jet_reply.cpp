// The console's decoder of the Jet reader's reply: the reader parses untrusted files, so its
// bytes are untrusted too. A decoded result keeps the shape the decoder promises.
#include <cstdint>
#include <span>

#include "jet_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Small bounds, so that the limits are reached as well as the framing.
    dbaccess::jet::ReplyLimits limits;
    limits.rows = 64;
    limits.cells = 512;
    limits.columns = 32;
    limits.fieldBytes = 4096;
    try {
        auto result = dbaccess::jet::DecodeReply(std::span(data, size), limits);
        if (result.rows.size() > limits.rows || result.names.size() > limits.columns)
            __builtin_trap();
        for (const auto& row : result.rows)
            if (row.size() != result.names.size())
                __builtin_trap();
    } catch (const dbaccess::DbError&) {
    }
    return 0;
}
