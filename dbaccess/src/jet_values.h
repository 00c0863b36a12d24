// Jet 4 column values as VARIANTs, and the equality the selections test.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "runtime/comptr.h"

namespace dbaccess::jet {

// The value of a fixed-size column stored in `bytes` (libmdb's MDB_* type codes): byte ->
// VT_UI1, integer -> VT_I2, long and complex -> VT_I4, currency -> VT_CY, single -> VT_R4,
// double -> VT_R8, date/time -> VT_DATE, numeric -> VT_DECIMAL with `scale`. Throws DbError
// when the bytes are too few or the type is not one of these.
_variant_t DecodeFixed(int type, std::span<const unsigned char> bytes, int scale);

// Whether a value of the given VARIANT type may be compared with a column of `type`: text
// with text, booleans with booleans and integers, numbers and dates with numbers. NULL and
// empty values compare with anything (and never equal).
bool Comparable(int type, VARTYPE literal);

// The selections' "=": NULL never equals; booleans equal TRUE/FALSE or -1, 1 and 0; integers
// and currency by exact value, other numbers and dates as doubles; text without regard to case,
// as Jet compares it.
bool Equal(const VARIANT& cell, const VARIANT& literal);

// A column or table name folded for comparisons that ignore case (names in Jet do).
std::string Folded(std::string_view utf8);

}  // namespace dbaccess::jet
