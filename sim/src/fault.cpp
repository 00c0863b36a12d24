/*
 * Maps fault kinds to the text names used to choose them and back again, through one shared table
 * that both directions search linearly.
 */
#include "sim/fault.h"

namespace vktm::sim {
namespace {

struct Named {
    const char* name;
    FaultKind kind;
};

constexpr Named kNames[] = {
    {"silence", FaultKind::Silence},
    {"late", FaultKind::Late},
    {"checksum", FaultKind::BadChecksum},
    {"wrong-code", FaultKind::WrongFunction},
    {"wrong-echo", FaultKind::WrongEcho},
    {"short", FaultKind::ShortFrame},
    {"long", FaultKind::LongFrame},
    {"drop", FaultKind::DropConnection},
    {"unanswered", FaultKind::UnansweredCommand},
    {"lost", FaultKind::LostRequest},
    {"noise", FaultKind::Noise},
    {"echo-altered", FaultKind::EchoAltered},
    {"duplicate", FaultKind::Duplicate},
};

}  // namespace

const char* FaultKindName(FaultKind kind) {
    for (const auto& n : kNames) {
        if (n.kind == kind) {
            return n.name;
        }
    }
    // A kind missing from the table prints as "?".
    return "?";
}

std::optional<FaultKind> ParseFaultKind(const std::string& name) {
    // "wrong-addr" also parses to WrongEcho, but FaultKindName gives "wrong-echo" for it, so this
    // spelling does not round-trip.
    if (name == "wrong-addr") {
        return FaultKind::WrongEcho;
    }
    for (const auto& n : kNames) {
        if (name == n.name) {
            return n.kind;
        }
    }
    // Unknown names give nullopt, and so do names that differ only in case, since the comparison
    // is exact.
    return std::nullopt;
}

}  // namespace vktm::sim
