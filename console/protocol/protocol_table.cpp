/*
 * Encodes request data and decodes reply data using per-function tables of layouts. To encode, it
 * picks a layout whose fillable fields match the given values exactly, preferring one whose
 * numbers fit. It then writes fixed bytes, numbers, BCD times or raw bytes at each field's offset.
 * To decode, it picks the first layout whose length range holds the data and cuts the data into
 * fields, and ValueOf turns each field into a FieldValue.
 */
#include "protocol_table.h"

#include <algorithm>
#include <array>

namespace {

// The bytes a field of `width` takes for the number `n`, big-endian or little-endian; only the
// low bytes of a wider number go in.
void PutNumber(uint64_t n, bool bigEndian, std::span<uint8_t> out) {
    // Example: n 0x1234 in two big-endian bytes puts 0x34 in out[1] and 0x12 in out[0]. In one
    // byte, only 0x34 is kept.
    const size_t width = out.size();
    for (size_t i = 0; i < width; ++i) {
        const auto byte = static_cast<uint8_t>(n >> (8 * i));
        out[bigEndian ? width - 1 - i : i] = byte;
    }
}

// Example: bytes {0x12, 0x34} read big-endian give 0x1234 and little-endian give 0x3412. With more
// than eight bytes, the high ones shift out.
uint64_t TakeNumber(std::span<const uint8_t> bytes, bool bigEndian) {
    uint64_t n = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
        n = (n << 8) | bytes[bigEndian ? i : bytes.size() - 1 - i];
    return n;
}

// These shows are written and read as integers. Every other show is either a BCD time or raw
// bytes.
bool Numeric(FieldShow show) {
    switch (show) {
        case FieldShow::Number:
        case FieldShow::NumberLE:
        case FieldShow::Hex:
        case FieldShow::Money:
        case FieldShow::ErrorCode:
        case FieldShow::Step:
            return true;
        default:
            return false;
    }
}

bool Timed(FieldShow show) {
    return show == FieldShow::BcdDate || show == FieldShow::BcdClock;
}

// Whether `n` fits a field of `width` bytes: money is signed; another number fits below the
// field's range's end, a negative one going in by its low bytes as it always has.
bool Fits(int64_t n, size_t width, FieldShow show) {
    // A width of eight or more bytes holds any int64.
    if (width >= 8)
        return true;
    // Example for one byte: span is 256, so money fits from -128 to 127. Any other number fits
    // when it is below 256, which any negative number is.
    const int64_t span = int64_t{1} << (8 * width);
    return show == FieldShow::Money ? n >= -span / 2 && n < span / 2 : n < span;
}

// The first value for the field wins; later duplicates are ignored.
const FieldValue* ValueFor(std::span<const FieldValue> values, Field field) {
    const auto found = std::ranges::find(values, field, &FieldValue::field);
    return found == values.end() ? nullptr : &*found;
}

// Every field the operation fills has a value, and every value a field.
bool HasExactly(const DataLayout& layout, std::span<const FieldValue> values) {
    // Fields with fixed bytes or Field::None need no value.
    for (const FieldSpec& f : layout.fields) {
        if (f.fixed.empty() && f.field != Field::None && !ValueFor(values, f.field))
            return false;
    }
    // A value fails the layout when its field appears nowhere, or only as a fixed field.
    return std::ranges::all_of(values, [&layout](const FieldValue& v) {
        return std::ranges::any_of(layout.fields, [&v](const FieldSpec& f) {
            return f.fixed.empty() && f.field == v.field;
        });
    });
}

// Only numeric fields that were given a value are checked; fixed fields are skipped.
bool NumbersFit(const DataLayout& layout, std::span<const FieldValue> values) {
    return std::ranges::all_of(layout.fields, [values](const FieldSpec& f) {
        const FieldValue* v = f.fixed.empty() ? ValueFor(values, f.field) : nullptr;
        return !v || !Numeric(f.show) || Fits(v->number, f.width, f.show);
    });
}

// A fixed field is as wide as its bytes, and a field with a declared width is that wide. A width
// of 0 means the field is as long as the value's bytes, or 0 when there is no value.
size_t ValueWidth(const FieldSpec& f, std::span<const FieldValue> values) {
    if (!f.fixed.empty())
        return f.fixed.size();
    if (f.width != 0)
        return f.width;
    const FieldValue* v = ValueFor(values, f.field);
    return v ? v->bytes.size() : 0;
}

std::optional<std::vector<uint8_t>> Encode(const DataLayout& layout,
                                           std::span<const FieldValue> values) {
    // The length is the furthest end of any field. Gaps between fields stay zero, because the
    // vector starts zeroed.
    size_t length = 0;
    for (const FieldSpec& f : layout.fields)
        length = std::max(length, f.offset + ValueWidth(f, values));
    if (length < layout.minLength || length > layout.maxLength)
        return std::nullopt;
    std::vector<uint8_t> data(length);
    for (const FieldSpec& f : layout.fields) {
        const std::span<uint8_t> out(data.data() + f.offset, ValueWidth(f, values));
        if (!f.fixed.empty()) {
            // When a width is declared, fixed bytes must match it exactly.
            if (f.width != 0 && f.fixed.size() != f.width)
                return std::nullopt;
            std::ranges::copy(f.fixed, out.begin());
            continue;
        }
        const FieldValue* v = ValueFor(values, f.field);
        if (!v)
            continue;  // shown only
        if (Numeric(f.show)) {
            // Only NumberLE is little-endian. A negative number goes in by its two's-complement
            // low bytes.
            PutNumber(static_cast<uint64_t>(v->number), f.show != FieldShow::NumberLE, out);
        } else if (Timed(f.show)) {
            const auto bcd = EncodeBcdClock(v->time);
            // A timed field may take only the first bytes of the six: a width of 3 writes year,
            // month and day. A width above six fails.
            if (out.size() > bcd.size())
                return std::nullopt;
            std::copy_n(bcd.begin(), out.size(), out.begin());
        } else {
            // Raw bytes must be exactly as long as the field.
            if (v->bytes.size() != out.size())
                return std::nullopt;
            std::ranges::copy(v->bytes, out.begin());
        }
    }
    return data;
}

}  // namespace

// A reply answers a request when its function byte is the same, or is listed in the request spec's
// otherAnswers. An unknown request with a different reply byte is false.
bool ReplyAnswers(uint8_t request, uint8_t reply) {
    if (reply == request)
        return true;
    const FunctionSpec* spec = FindFunction(request);
    return spec && std::ranges::find(spec->otherAnswers, reply) != spec->otherAnswers.end();
}

// The first layout whose range holds the length wins, so order decides between layouts whose
// ranges overlap.
const DataLayout* LayoutFor(std::span<const DataLayout> layouts, size_t length) {
    for (const DataLayout& layout : layouts) {
        if (length >= layout.minLength && length <= layout.maxLength)
            return &layout;
    }
    return nullptr;
}

// Codes 0 to 6 have names; every other code gets the unknown-error text.
std::string TerminalErrorName(uint8_t code) {
    static constexpr std::array<const char*, 7> kNames = {"已执行",      "未知功能码", "数据长度错",
                                                          "确认字节错",  "数值无效",   "文件未开始",
                                                          "数据块位置错"};
    return code < kNames.size() ? kNames[code] : "未知错误";
}

std::optional<std::vector<uint8_t>> EncodeRequest(const FunctionSpec& spec,
                                                  std::span<const FieldValue> values) {
    // Every layout that matches replaces the choice, and the loop stops at the first one whose
    // numbers also fit. When none fits, the last matching layout is encoded, and its oversized
    // numbers go in by their low bytes.
    const DataLayout* chosen = nullptr;
    for (const DataLayout& layout : spec.request) {
        if (!HasExactly(layout, values))
            continue;
        chosen = &layout;
        if (NumbersFit(layout, values))
            break;
    }
    if (!chosen)
        return std::nullopt;
    return Encode(*chosen, values);
}

std::vector<DecodedField> DecodeFields(std::span<const DataLayout> layouts,
                                       std::span<const uint8_t> data) {
    std::vector<DecodedField> fields;
    const DataLayout* layout = LayoutFor(layouts, data.size());
    if (!layout)
        return fields;
    for (const FieldSpec& field : layout->fields) {
        // A field that starts past the data is skipped. One that starts exactly at the end is
        // still considered.
        if (field.offset > data.size())
            continue;
        // A width of 0 takes the rest of the data.
        const size_t width = field.width == 0 ? data.size() - field.offset : field.width;
        // An empty field is kept only when it is a Label or a Count.
        if (width == 0 && field.show != FieldShow::Label && field.show != FieldShow::Count)
            continue;
        // A fixed-width field that runs past the end is dropped, and the fields after it are still
        // decoded.
        if (field.offset + width > data.size())
            continue;
        fields.push_back({&field, data.subspan(field.offset, width)});
    }
    return fields;
}

std::optional<FieldValue> ValueOf(const DecodedField& decoded) {
    const FieldSpec& f = *decoded.spec;
    if (Numeric(f.show)) {
        // Example: money bytes {0xFF, 0x38} read as 65336. The top bit is set, so the value is
        // 65336 - 65536 = -200. An eight-byte value takes its sign from the cast alone.
        const uint64_t n = TakeNumber(decoded.bytes, f.show != FieldShow::NumberLE);
        // Money is signed: its top bit counts below zero.
        const bool negative = f.show == FieldShow::Money && !decoded.bytes.empty() &&
                              decoded.bytes.size() < 8 && (decoded.bytes[0] & 0x80) != 0;
        const int64_t value =
            negative ? static_cast<int64_t>(n) - (int64_t{1} << (8 * decoded.bytes.size()))
                     : static_cast<int64_t>(n);
        return FieldValue::Number(f.field, value);
    }
    if (Timed(f.show)) {
        // Decoding yields nothing unless the field holds three or six valid BCD bytes.
        const auto time = DecodeBcdClock(decoded.bytes);
        if (!time)
            return std::nullopt;
        return FieldValue::Time(f.field, *time);
    }
    // Any other show is returned as its raw bytes.
    return FieldValue::Bytes(f.field, decoded.bytes);
}
