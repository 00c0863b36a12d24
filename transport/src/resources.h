// The library's resources: string table, registrar scripts and version information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/types.h"

namespace trelkon {

inline constexpr UINT IDS_PROJNAME = 100;
inline constexpr UINT IDR_COMFRAME = 101;
inline constexpr UINT IDR_FRAME = 102;
inline constexpr UINT IDS_OPEN_PORT_FAILED = 600;
inline constexpr UINT IDS_FRAME_DATA_WRONG = 601;
inline constexpr UINT IDS_SEND_FRAME_FAILED = 602;
inline constexpr UINT IDS_SET_PORT_FAILED = 604;
inline constexpr UINT IDS_PORT_NOT_OPEN = 605;
inline constexpr UINT IDS_CONNECT_IP_FAILED = 606;
inline constexpr UINT IDS_PORT_GONE = 607;

// A string-table entry as UTF-16, or nothing when the table has no such ID.
std::optional<std::u16string> LoadModuleString(UINT id);

// A registrar script by resource ID (IDR_COMFRAME, IDR_FRAME); empty when unknown.
std::string_view RegistrarScript(UINT id);

struct VersionInfo {
    WORD major, minor, build, revision;
};
inline constexpr VersionInfo kFileVersion{1, 0, 0, 1};

// Text fields of the version block ("FileVersion", "ProductName", ...); nothing when unknown.
std::optional<std::string_view> VersionString(std::string_view key);

}  // namespace trelkon
