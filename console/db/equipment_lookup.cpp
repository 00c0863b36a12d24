/*
 * Runs one parameterised Equipment query per terminal to find its EQUINO, using the statement and
 * marker values from a Query that OnLine or OfManager built. Each call to Find writes the terminal
 * into the first marker. With Answers::Remembered, every Found or Missing answer is cached by
 * terminal. OpenFailed and ReadFailed return before the cache is touched, so those terminals are
 * asked again on the next call.
 */
#include "equipment_lookup.h"

#include <utility>

#include "database_presenter.h"

namespace {

constexpr char kOnLine[] =
    "SELECT EQUINO FROM Equipment WHERE ADDR = ? AND MANAGER = ? AND PORTNUM = ?";
constexpr char kOfManager[] = "SELECT EQUINO FROM Equipment WHERE ADDR = ? and MANAGER = ?";

}  // namespace

EquipmentLookup::EquipmentLookup(CADODatabase& database, Query query, Answers answers)
    : lookup_(&database),
      sql_(std::move(query.sql)),
      where_(std::move(query.where)),
      answers_(answers) {}

EquipmentLookup::Result EquipmentLookup::Find(LONG terminal) {
    if (const auto known = known_.find(terminal); known != known_.end())
        return known->second;
    // OnLine and OfManager leave slot 0 empty for this value; the other markers stay exactly as
    // they were built.
    where_[0] = _variant_t::Of(VT_I4, terminal);
    if (!lookup_.Open(sql_, where_))
        return {Outcome::OpenFailed, 0, lookup_.GetLastErrorCode()};
    Result result{Outcome::Missing};
    // Only the first row's EQUINO is read. When there is no row, the result stays Missing with
    // number 0.
    if (!lookup_.IsEof()) {
        if (!lookup_.GetFieldValue(SHORT{0}, result.number))
            return {Outcome::ReadFailed, 0, lookup_.GetLastErrorCode()};
        result.outcome = Outcome::Found;
    }
    if (answers_ == Answers::Remembered)
        known_.emplace(terminal, result);
    return result;
}

EquipmentLookup::Query EquipmentLookup::OnLine(const std::string& manager,
                                               const std::string& port) {
    // Both texts are read by their decimal prefix, so "12ab" asks for 12 and a text with no
    // leading digits asks for 0.
    return OnLine(LineLookup{DecimalPrefix(manager), DecimalPrefix(port)});
}

EquipmentLookup::Query EquipmentLookup::OnLine(const LineLookup& line) {
    return {kOnLine,
            {_variant_t(), _variant_t::Of(VT_I4, line.manager), _variant_t::Of(VT_I4, line.port)}};
}

EquipmentLookup::Query EquipmentLookup::OfManager(int manager) {
    return {kOfManager, {_variant_t(), _variant_t::Of(VT_I4, manager)}};
}
