/*
 * Serializes selections sent from the parent to the reader process, and result rows sent back, and
 * parses both with bounds checks. EncodeSelection writes the request magic, the table, the column
 * names and the condition column/value pairs; DecodeSelection reads them back and rejects trailing
 * bytes. ReplyWriter buffers the reply magic, one names record and the row records, then ends with
 * an error record or an end record that carries the row count, flushing through its callback as
 * the buffer grows. DecodeReply checks that record order and the given limits while it rebuilds a
 * ResultSet.
 */
#include "jet_wire.h"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <limits>

#include "runtime/bstr.h"
#include "runtime/safearray.h"

namespace dbaccess::jet {
namespace {

constexpr char kRequestMagic[4] = {'V', 'J', 'Q', '1'};
constexpr char kReplyMagic[4] = {'V', 'J', 'R', '1'};
enum Tag : unsigned char { kNames = 'C', kRow = 'R', kError = 'E', kEnd = 'Z' };
// Once ReplyWriter's buffer reaches this size it is handed to the flush callback, so a large
// result goes out in pieces instead of being held whole.
constexpr std::size_t kFlushBytes = 64 * 1024;

[[noreturn]] void Malformed() {
    throw DbError(Damaged("读取进程的回复无法识别"));
}
[[noreturn]] void TooLarge() {
    throw DbError(Damaged("读取结果过大"));
}

// Copies the value's in-memory bytes, so the layout is native byte order. Reader::Get reads them
// back the same way, which needs both ends to share byte order.
template <class T>
void Put(Bytes& out, T value) {
    unsigned char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);
    out.insert(out.end(), raw, raw + sizeof value);
}

void PutBytes(Bytes& out, const void* data, std::size_t size) {
    Put<uint32_t>(out, static_cast<uint32_t>(size));
    auto* p = static_cast<const unsigned char*>(data);
    out.insert(out.end(), p, p + size);
}

void PutText(Bytes& out, const std::string& text) {
    PutBytes(out, text.data(), text.size());
}

// Scalars travel as their payload bytes; anything that cannot travel goes as VT_ERROR, which
// no column compares with.
void PutValue(Bytes& out, const VARIANT& v) {
    // Payloads are read from the union member of matching width, not the one named for the type:
    // VT_I1 through bVal, VT_R4 through ulVal. Reader::Value stores them back the same way, so the
    // bits pass through unchanged.
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            Put<uint16_t>(out, v.vt);
            return;
        case VT_BOOL:
            Put<uint16_t>(out, v.vt);
            Put<uint8_t>(out, v.boolVal != VARIANT_FALSE);
            return;
        case VT_I1:
        case VT_UI1:
            Put<uint16_t>(out, v.vt);
            Put<uint8_t>(out, v.bVal);
            return;
        case VT_I2:
        case VT_UI2:
            Put<uint16_t>(out, v.vt);
            Put<uint16_t>(out, v.uiVal);
            return;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
            Put<uint16_t>(out, v.vt);
            Put<uint32_t>(out, v.ulVal);
            return;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            Put<uint16_t>(out, v.vt);
            Put<uint64_t>(out, v.ullVal);
            return;
        case VT_DECIMAL:
            Put<uint16_t>(out, v.vt);
            Put<uint8_t>(out, v.decVal.scale);
            Put<uint8_t>(out, v.decVal.sign);
            Put<uint32_t>(out, v.decVal.Hi32);
            Put<uint64_t>(out, v.decVal.Lo64);
            return;
        case VT_BSTR: {
            Put<uint16_t>(out, v.vt);
            UINT units = SysStringLen(v.bstrVal);
            PutBytes(out, v.bstrVal, std::size_t{units} * sizeof(OLECHAR));
            return;
        }
        // Only one-dimensional byte arrays are sent. Any other array, or one whose data cannot be
        // accessed, falls to VT_ERROR below.
        case VT_ARRAY | VT_UI1: {
            void* data = nullptr;
            if (v.parray && v.parray->cDims == 1 &&
                SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
                Put<uint16_t>(out, v.vt);
                PutBytes(out, data, v.parray->rgsabound[0].cElements);
                SafeArrayUnaccessData(v.parray);
                return;
            }
            break;
        }
        default:
            break;
    }
    Put<uint16_t>(out, VT_ERROR);
}

// Reads what the other side wrote; every length is checked against what is left.
class Reader {
  public:
    Reader(std::span<const unsigned char> bytes, const ReplyLimits& limits)
        : bytes_(bytes), limits_(limits) {}

    bool AtEnd() const { return pos_ == bytes_.size(); }

    template <class T>
    T Get() {
        T value;
        std::memcpy(&value, Take(sizeof value).data(), sizeof value);
        return value;
    }

    void Magic(const char (&magic)[4]) {
        if (std::memcmp(Take(4).data(), magic, 4) != 0)
            Malformed();
    }

    // The declared length is checked against limits_.fieldBytes before Take, so a huge length
    // fails as too large rather than as truncated data.
    std::span<const unsigned char> Field() {
        auto size = Get<uint32_t>();
        if (size > limits_.fieldBytes)
            TooLarge();
        return Take(size);
    }

    // UTF-8 text, as names and descriptions are.
    std::string Text() {
        auto bytes = Field();
        std::string text(bytes.begin(), bytes.end());
        if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
            Malformed();
        return text;
    }

    // Mirrors PutValue. VT_EMPTY, VT_NULL and VT_ERROR carry no payload, and any type PutValue
    // cannot produce makes the stream malformed.
    _variant_t Value() {
        _variant_t v;
        auto vt = Get<uint16_t>();
        switch (vt) {
            case VT_EMPTY:
            case VT_NULL:
            case VT_ERROR:
                break;
            case VT_BOOL: {
                auto b = Get<uint8_t>();
                if (b > 1)
                    Malformed();
                v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
                break;
            }
            case VT_I1:
            case VT_UI1:
                v.bVal = Get<uint8_t>();
                break;
            case VT_I2:
            case VT_UI2:
                v.uiVal = Get<uint16_t>();
                break;
            case VT_I4:
            case VT_UI4:
            case VT_INT:
            case VT_UINT:
            case VT_R4:
                v.ulVal = Get<uint32_t>();
                break;
            case VT_I8:
            case VT_UI8:
            case VT_R8:
            case VT_DATE:
            case VT_CY:
                v.ullVal = Get<uint64_t>();
                break;
            case VT_DECIMAL:
                v.decVal = DECIMAL{};
                v.decVal.scale = Get<uint8_t>();
                v.decVal.sign = Get<uint8_t>();
                v.decVal.Hi32 = Get<uint32_t>();
                v.decVal.Lo64 = Get<uint64_t>();
                // A DECIMAL's scale goes up to 28 and its sign is 0 or DECIMAL_NEG. Any other
                // value is rejected.
                if (v.decVal.scale > 28 || (v.decVal.sign != 0 && v.decVal.sign != DECIMAL_NEG))
                    Malformed();
                break;
            case VT_BSTR: {
                auto bytes = Field();
                if (bytes.size() % sizeof(OLECHAR) != 0)
                    Malformed();
                // Copying into a u16string first gives the code units proper alignment, since the
                // span's bytes may start at any offset.
                std::u16string units(bytes.size() / sizeof(OLECHAR), u'\0');
                std::memcpy(units.data(), bytes.data(), bytes.size());
                v.bstrVal = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
                if (!v.bstrVal)
                    TooLarge();
                break;
            }
            case VT_ARRAY | VT_UI1: {
                auto bytes = Field();
                v.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
                void* data = nullptr;
                if (!v.parray || FAILED(SafeArrayAccessData(v.parray, &data)))
                    TooLarge();
                if (!bytes.empty())
                    std::memcpy(data, bytes.data(), bytes.size());
                SafeArrayUnaccessData(v.parray);
                break;
            }
            default:
                Malformed();
        }
        v.vt = vt;
        return v;
    }

  private:
    // The check is written as n > size - pos so it cannot overflow. pos_ never exceeds
    // bytes_.size(), so the subtraction does not wrap.
    std::span<const unsigned char> Take(std::size_t n) {
        if (n > bytes_.size() - pos_)
            Malformed();
        auto part = bytes_.subspan(pos_, n);
        pos_ += n;
        return part;
    }

    std::span<const unsigned char> bytes_;
    ReplyLimits limits_;
    std::size_t pos_ = 0;
};

// The parent writes requests itself; its own limits are generous but still bounded.
constexpr ReplyLimits kRequestLimits{0, 0, 4096, std::size_t{16} << 20};

}  // namespace

// Counts are written as 32-bit values ahead of the columns and the conditions. An empty column
// list means every column, as in Selection.
Bytes EncodeSelection(const Selection& selection) {
    Bytes out(std::begin(kRequestMagic), std::end(kRequestMagic));
    PutText(out, selection.table);
    Put<uint32_t>(out, static_cast<uint32_t>(selection.columns.size()));
    for (const auto& column : selection.columns)
        PutText(out, column);
    Put<uint32_t>(out, static_cast<uint32_t>(selection.conditions.size()));
    for (const auto& condition : selection.conditions) {
        PutText(out, condition.column);
        PutValue(out, condition.value);
    }
    return out;
}

// Parses the bytes the parent wrote. The condition count is bounded by the same limit as the
// column count. Bytes left over after the last condition make the request malformed.
Selection DecodeSelection(std::span<const unsigned char> bytes) {
    Reader in(bytes, kRequestLimits);
    in.Magic(kRequestMagic);
    Selection selection;
    selection.table = in.Text();
    auto columns = in.Get<uint32_t>();
    if (columns > kRequestLimits.columns)
        TooLarge();
    for (uint32_t i = 0; i < columns; ++i)
        selection.columns.push_back(in.Text());
    auto conditions = in.Get<uint32_t>();
    if (conditions > kRequestLimits.columns)
        TooLarge();
    for (uint32_t i = 0; i < conditions; ++i) {
        auto column = in.Text();
        selection.conditions.push_back({column, in.Value()});
    }
    if (!in.AtEnd())
        Malformed();
    return selection;
}

ReplyWriter::ReplyWriter(std::function<void(std::span<const unsigned char>)> flush)
    : flush_(std::move(flush)), buffer_(std::begin(kReplyMagic), std::end(kReplyMagic)) {}

void ReplyWriter::Names(const std::vector<std::string>& names) {
    buffer_.push_back(kNames);
    Put<uint32_t>(buffer_, static_cast<uint32_t>(names.size()));
    for (const auto& name : names)
        PutText(buffer_, name);
    Grown();
}

// No column count is written, so each row must hold exactly as many values as the names record
// listed, because DecodeReply reads that many.
void ReplyWriter::Row(std::span<const _variant_t> values) {
    buffer_.push_back(kRow);
    for (const auto& v : values)
        PutValue(buffer_, v);
    ++rows_;
    Grown();
}

// An error record ends the stream. DecodeReply rejects any bytes after it, so nothing may be
// written once Error is called.
void ReplyWriter::Error(const std::string& description) {
    buffer_.push_back(kError);
    PutText(buffer_, description);
    Flush();
}

// The row count lets DecodeReply check that no row was lost. End also forces the final flush.
void ReplyWriter::End() {
    buffer_.push_back(kEnd);
    Put<uint64_t>(buffer_, rows_);
    Flush();
}

void ReplyWriter::Grown() {
    if (buffer_.size() >= kFlushBytes)
        Flush();
}

// The buffer is cleared right after the callback returns, so the callback must use or copy the
// span before then.
void ReplyWriter::Flush() {
    if (!buffer_.empty())
        flush_(buffer_);
    buffer_.clear();
}

// Reads one tag at a time: one names record first, then rows, then either an end record whose
// count must match or an error record that is rethrown as DbError. Limits are checked before each
// row is read, so the result never grows past limits.rows rows or limits.cells cells.
ResultSet DecodeReply(std::span<const unsigned char> bytes, const ReplyLimits& limits) {
    Reader in(bytes, limits);
    in.Magic(kReplyMagic);
    ResultSet result;
    bool named = false;
    uint32_t columns = 0;
    std::size_t cells = 0;
    for (;;) {
        switch (in.Get<uint8_t>()) {
            case kNames:
                if (named)
                    Malformed();
                named = true;
                columns = in.Get<uint32_t>();
                if (columns > limits.columns)
                    TooLarge();
                for (uint32_t i = 0; i < columns; ++i)
                    result.names.push_back(in.Text());
                break;
            case kRow: {
                if (!named)
                    Malformed();
                // For example, with 3 columns and limits.cells set to 10, the fourth row is
                // refused because 9 + 3 > 10, before any of its bytes are read.
                if (result.rows.size() >= limits.rows || cells + columns > limits.cells)
                    TooLarge();
                cells += columns;
                auto& row = result.rows.emplace_back();
                row.reserve(columns);
                for (uint32_t i = 0; i < columns; ++i)
                    row.push_back(in.Value());
                break;
            }
            case kError: {
                // The reader's own description, kept to one line.
                auto description = in.Text();
                // Control characters, including newlines, become spaces, so the description stays
                // on one line in the thrown message.
                for (auto& c : description)
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                        c = ' ';
                // An empty description, or bytes after it, make the whole reply malformed instead
                // of a reported error.
                if (description.empty() || !in.AtEnd())
                    Malformed();
                throw DbError(description);
            }
            case kEnd:
                // Because || short-circuits, the row count is read only when names were seen. A
                // wrong count or bytes after the end record are rejected.
                if (!named || in.Get<uint64_t>() != result.rows.size() || !in.AtEnd())
                    Malformed();
                return result;
            default:
                Malformed();
        }
    }
}

}  // namespace dbaccess::jet
