/*
 * Turns raw Jet column bytes into VARIANTs and implements the '=' test that selections apply to
 * them. DecodeFixed reads little-endian bytes according to the libmdb type code. Comparable
 * decides in advance whether a literal's type may meet a column's type at all. Equal compares a
 * decoded cell with a literal, trying exact integers, then currency, then doubles. The helpers in
 * the anonymous namespace classify VARTYPEs and convert values for these steps.
 */
#include "jet_values.h"

#include <glib.h>
#include <mdbtools.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "backend.h"

namespace dbaccess::jet {
namespace {

// memcpy from any offset avoids unaligned and aliasing reads. Callers must already know that
// offset + sizeof(T) bytes exist, as DecodeFixed does through FixedSize.
template <class T>
T Little(std::span<const unsigned char> bytes, std::size_t offset = 0) {
    static_assert(std::endian::native == std::endian::little, "Jet files are little-endian");
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Types without a fixed width return 0, which DecodeFixed turns into an error. Numeric's 17 is one
// sign byte plus four 32-bit words.
std::size_t FixedSize(int type) {
    switch (type) {
        case MDB_BYTE:
            return 1;
        case MDB_INT:
            return 2;
        case MDB_LONGINT:
        case MDB_COMPLEX:
        case MDB_FLOAT:
            return 4;
        case MDB_MONEY:
        case MDB_DOUBLE:
        case MDB_DATETIME:
            return 8;
        case MDB_NUMERIC:
            return 17;
        default:
            return 0;
    }
}

// Integer value of an integer-typed or boolean VARIANT (VARIANT_TRUE is -1, as in Jet).
std::optional<int64_t> AsInteger(const VARIANT& v) {
    switch (v.vt) {
        case VT_I1:
            return v.cVal;
        case VT_UI1:
            return v.bVal;
        case VT_I2:
            return v.iVal;
        case VT_UI2:
            return v.uiVal;
        case VT_I4:
            return v.lVal;
        case VT_UI4:
            return v.ulVal;
        case VT_INT:
            return v.intVal;
        case VT_UINT:
            return v.uintVal;
        case VT_I8:
            return v.llVal;
        case VT_UI8:
            // Unsigned 64-bit values above INT64_MAX have no int64 form, so Equal falls through to
            // comparing them as doubles.
            if (v.ullVal > static_cast<uint64_t>(INT64_MAX))
                return std::nullopt;
            return static_cast<int64_t>(v.ullVal);
        case VT_BOOL:
            return v.boolVal ? -1 : 0;
        default:
            return std::nullopt;
    }
}

bool IsInteger(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_I8:
        case VT_UI8:
            return true;
        default:
            return false;
    }
}

bool IsNumber(VARTYPE vt) {
    switch (vt) {
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL:
        case VT_DATE:
        case VT_BOOL:
            return true;
        default:
            return IsInteger(vt);
    }
}

// VT_DATE is used directly as a double. Other types go through VariantChangeType, and a failed
// conversion gives nullopt, so Equal returns false.
std::optional<double> AsDouble(const VARIANT& v) {
    if (v.vt == VT_DATE)
        return v.date;
    _variant_t r8;
    if (FAILED(VariantChangeType(&r8, &v, 0, VT_R8)))
        return std::nullopt;
    return r8.dblVal;
}

// Currency in ten-thousandths for currency and integer values.
std::optional<__int128> AsCurrencyUnits(const VARIANT& v) {
    if (v.vt == VT_CY)
        return v.cyVal.int64;
    if (auto i = AsInteger(v); i && v.vt != VT_BOOL)
        return static_cast<__int128>(*i) * 10000;
    return std::nullopt;
}

}  // namespace

_variant_t DecodeFixed(int type, std::span<const unsigned char> bytes, int scale) {
    std::size_t size = FixedSize(type);
    if (size == 0)
        throw DbError("unsupported Jet column type " + std::to_string(type));
    if (bytes.size() < size)
        throw DbError("a Jet value of type " + std::to_string(type) + " is shorter than " +
                      std::to_string(size) + " bytes");
    switch (type) {
        case MDB_BYTE:
            return _variant_t::Of(VT_UI1, bytes[0]);
        case MDB_INT:
            return _variant_t::Of(VT_I2, Little<int16_t>(bytes));
        case MDB_LONGINT:
        case MDB_COMPLEX:
            return _variant_t::Of(VT_I4, Little<int32_t>(bytes));
        case MDB_FLOAT:
            return _variant_t::Of(VT_R4, Little<float>(bytes));
        case MDB_DOUBLE:
            return _variant_t::Of(VT_R8, Little<double>(bytes));
        case MDB_DATETIME:
            return _variant_t::Of(VT_DATE, Little<double>(bytes));
        case MDB_MONEY:
            return _variant_t::Of(VT_CY, Little<int64_t>(bytes));
        default: {
            // Numeric: a sign byte, then four 32-bit words, the most significant first.
            uint32_t words[4];
            for (int i = 0; i < 4; ++i)
                words[i] = Little<uint32_t>(bytes, 1 + 4 * i);
            // Only 96 bits fit in a DECIMAL, so a nonzero top word is rejected rather than cut
            // off.
            if (words[0] != 0)
                throw DbError("a Jet numeric value exceeds 96 bits");
            _variant_t v;
            v.vt = VT_DECIMAL;
            v.decVal = DECIMAL{};
            v.decVal.scale = static_cast<BYTE>(scale);
            v.decVal.sign = (bytes[0] & 0x80) ? DECIMAL_NEG : 0;
            v.decVal.Hi32 = words[1];
            // words[2] is the middle word and words[3] the low word. For example, words {0, 1, 0,
            // 7} give Hi32 1 and Lo64 7.
            v.decVal.Lo64 = (static_cast<uint64_t>(words[2]) << 32) | words[3];
            return v;
        }
    }
}

bool Comparable(int type, VARTYPE literal) {
    if (literal == VT_NULL || literal == VT_EMPTY)
        return true;
    switch (type) {
        case MDB_TEXT:
        case MDB_MEMO:
        case MDB_REPID:
            return literal == VT_BSTR;
        case MDB_BOOL:
            return literal == VT_BOOL || IsInteger(literal);
        case MDB_BYTE:
        case MDB_INT:
        case MDB_LONGINT:
        case MDB_COMPLEX:
        case MDB_MONEY:
        case MDB_FLOAT:
        case MDB_DOUBLE:
        case MDB_DATETIME:
        case MDB_NUMERIC:
            return IsNumber(literal);
        default:
            return false;
    }
}

// The tests run in a fixed order: NULL first, then text only against text, then booleans, then
// exact integers, then currency in ten-thousandths, and doubles last. Because of this order, a
// pair of integers never goes through conversion to double.
bool Equal(const VARIANT& cell, const VARIANT& literal) {
    if (cell.vt == VT_NULL || cell.vt == VT_EMPTY || literal.vt == VT_NULL ||
        literal.vt == VT_EMPTY)
        return false;
    if (cell.vt == VT_BSTR || literal.vt == VT_BSTR) {
        if (cell.vt != literal.vt)
            return false;
        return Folded(Utf8FromBstr(cell.bstrVal)) == Folded(Utf8FromBstr(literal.bstrVal));
    }
    if (cell.vt == VT_BOOL) {
        bool value = cell.boolVal != VARIANT_FALSE;
        if (literal.vt == VT_BOOL)
            return value == (literal.boolVal != VARIANT_FALSE);
        auto n = AsInteger(literal);
        // n is an optional. A literal that is not an integer, such as a double, compares unequal
        // to 0 and is neither -1 nor 1, so it never equals a boolean cell. A literal 2 matches
        // neither TRUE nor FALSE.
        if (n == 0)
            return !value;
        return (n == -1 || n == 1) && value;
    }
    auto a = AsInteger(cell), b = AsInteger(literal);
    if (a && b)
        return *a == *b;
    // This matches only when both sides are currency or non-boolean integers. If either side is,
    // say, a double or a decimal, AsCurrencyUnits fails and the comparison falls through to
    // doubles.
    if (cell.vt == VT_CY || literal.vt == VT_CY) {
        auto x = AsCurrencyUnits(cell), y = AsCurrencyUnits(literal);
        if (x && y)
            return *x == *y;
    }
    auto x = AsDouble(cell), y = AsDouble(literal);
    return x && y && *x == *y;
}

// If casefold returns null, the text is compared unfolded.
std::string Folded(std::string_view utf8) {
    std::unique_ptr<gchar, decltype(&g_free)> folded(
        g_utf8_casefold(utf8.data(), static_cast<gssize>(utf8.size())), &g_free);
    return folded ? std::string(folded.get()) : std::string(utf8);
}

}  // namespace dbaccess::jet
