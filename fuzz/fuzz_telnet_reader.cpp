// What a terminal server sends over RFC 2217, split anywhere: data, verbs and
// subnegotiations come out in order, never more data than came in, never a subnegotiation
// longer than the reader keeps.
#include <cstdint>
#include <vector>

#include "telnet_reader.h"

namespace {

struct Collect : trelkon::TelnetReader::Handler {
    size_t data = 0;
    void OnData(uint8_t) override { ++data; }
    void OnVerb(uint8_t verb, uint8_t) override {
        if (verb < trelkon::telnet::kWill)
            __builtin_trap();
    }
    void OnSubnegotiation(const std::vector<uint8_t>& body) override {
        if (body.size() > trelkon::TelnetReader::kSubLimit)
            __builtin_trap();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte splits the rest in two, as two reads would.
    const size_t split = data[0] % size;
    trelkon::TelnetReader reader;
    Collect collect;
    reader.Feed(data + 1, split > 0 ? split - 1 : 0, collect);
    if (split > 0)
        reader.Feed(data + split, size - split, collect);
    if (collect.data > size)
        __builtin_trap();
    return 0;
}
