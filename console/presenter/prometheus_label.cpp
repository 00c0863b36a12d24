#include "prometheus_label.h"

#include "shown_text.h"

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string PrometheusLabel(const std::string& value) {
    // The exposition format takes any UTF-8 with three escapes; a parser refuses other
    // escapes and bytes that are not UTF-8, and a control character has no place in a label.
    const std::string text = ValidUtf8(value);
    std::string out;
    for (size_t at = 0; at < text.size(); ++at) {
        const auto c = static_cast<unsigned char>(text[at]);
        const bool c1 =
            c == 0xC2 && at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) < 0xA0;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7F || c1) {
            out += kReplacement;
            at += c1 ? 1 : 0;
        } else {
            out += text[at];
        }
    }
    return out;
}
