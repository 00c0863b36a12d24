// Why TradeStore::SaveRecord refused a record; each comes with a description. Callers tell a
// record stored already (nothing lost) from one that could not be stored.
#pragma once

#include "runtime/types.h"

namespace cardsys {

inline constexpr HRESULT E_TRADESTORE_NOT_OPEN = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x301);
inline constexpr HRESULT E_TRADESTORE_UNKNOWN_CARD =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x302);
inline constexpr HRESULT E_TRADESTORE_NO_ACCOUNT =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x303);
inline constexpr HRESULT E_TRADESTORE_DUPLICATE = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x304);
inline constexpr HRESULT E_TRADESTORE_BAD_FRAME = MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x305);
// The insert wrote no row and none is stored under the record's key (a trigger or rule dropped
// it): the record is not in the database.
inline constexpr HRESULT E_TRADESTORE_NOT_WRITTEN =
    MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x306);

}  // namespace cardsys
