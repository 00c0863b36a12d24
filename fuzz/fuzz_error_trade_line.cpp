// One line of an error-trade file: the record field, the echoed tail and the text shown for
// it. What is shown is UTF-8, so showing it again changes nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "error_trade_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    ParseErrorTradeLine(line);
    const std::string_view tail = ErrorTradeLineTail(line);
    if (tail.size() > line.size() || tail.data() + tail.size() != line.data() + line.size())
        __builtin_trap();
    const std::string shown = DisplayText(tail);
    if (DisplayText(shown) != shown)
        __builtin_trap();
    return 0;
}
