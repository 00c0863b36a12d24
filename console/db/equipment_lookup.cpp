#include "equipment_lookup.h"

#include <utility>

EquipmentLookup::EquipmentLookup(CADODatabase& database, std::string sql, DbParameters where,
                                 Answers answers)
    : lookup_(&database), sql_(std::move(sql)), where_(std::move(where)), answers_(answers) {}

EquipmentLookup::Result EquipmentLookup::Find(LONG terminal) {
    if (const auto known = known_.find(terminal); known != known_.end())
        return known->second;
    where_[0] = _variant_t::Of(VT_I4, terminal);
    if (!lookup_.Open(sql_, where_))
        return {Outcome::OpenFailed};
    Result result{Outcome::Missing};
    if (!lookup_.IsEof()) {
        if (!lookup_.GetFieldValue(SHORT{0}, result.number))
            return {Outcome::ReadFailed};
        result.outcome = Outcome::Found;
    }
    if (answers_ == Answers::Remembered)
        known_.emplace(terminal, result);
    return result;
}
