// The identity and the database password in the header page of a Jet 4 file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace dbaccess::jet {

// A Jet 4 file is a whole number of pages of this size.
inline constexpr std::size_t kPageSize = 4096;

// Leading bytes of a Jet file that hold its identity and its database password.
inline constexpr std::size_t kHeaderSize = 0x18 + 128;

// The database password a Jet 4 header holds (empty when none is set), or nothing when the
// bytes are not the header of a Jet 4 file. The file format never checks the password itself:
// whoever opens the file compares it.
std::optional<std::u16string> StoredPassword(std::span<const unsigned char> header);

}  // namespace dbaccess::jet
